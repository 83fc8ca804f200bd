# fish completion for corvanel: every option, "auto" for -ip and --efb, file names for --config.
complete -c corvanel -f
complete -c corvanel -s h -l help -d 'Show the help message and exit'
complete -c corvanel -o version -l version -d "Show the program's version and exit"
complete -c corvanel -o ip -l ip -x -a auto -d 'PSX TCP host address, or auto to search for PSX'
complete -c corvanel -o port -l port -x -d 'PSX TCP port'
complete -c corvanel -l log -d 'Write one timestamped line per event instead of panels'
complete -c corvanel -l config -r -F -d 'Read options from FILE first, one to a line'
complete -c corvanel -l efb -x -a auto -d 'Send GDL90 to an EFB app at HOST[:PORT], or auto'
complete -c corvanel -l xgps -x -d 'Send XGPS/XATT text to an EFB app at HOST[:PORT]'
complete -c corvanel -l callsign -x -d 'The callsign the EFB shows, up to 8 letters and digits'
