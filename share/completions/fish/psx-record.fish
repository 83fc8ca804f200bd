# fish completion for psx-record HOST PORT FILE: its options, and file names for FILE.
complete -c psx-record -f
complete -c psx-record -s h -l help -d 'Show the help message and exit'
complete -c psx-record -n 'test (count (commandline -opc)) -eq 3' -F -d 'Recording file'
