# fish completion for corvanel-observe: every option; --count and --timeout take numbers.
complete -c corvanel-observe -f
complete -c corvanel-observe -l json -d 'Print each payload exactly as received, one per line'
complete -c corvanel-observe -l count -x -d 'Stop after N notifications'
complete -c corvanel-observe -l timeout -x -d 'Stop with status 1 after S seconds without a notification'
complete -c corvanel-observe -s h -l help -d 'Show the help message and exit'
complete -c corvanel-observe -l version -d 'Show the version and exit'
