#!/usr/bin/env zsh
# zsh_offers.zsh FOLDER 'COMMAND LINE': types COMMAND LINE and Tab into an interactive zsh (zpty)
# whose completion functions come from FOLDER first, set up by compinit as a user's .zshrc does,
# and prints every word that completion offers there, one to a line, sorted. Run it in the folder
# whose file names are to be completed; the caller bounds its time. The markers are typed in two
# pieces, so that the terminal's echo of what is typed never matches them.
zmodload zsh/zpty || exit 1
folder=$1 line=$2
zpty shell zsh -f -i
zpty -w shell "PS1=''; RPROMPT=''"
zpty -w shell "fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
# Every word a completion function adds, written between markers before it is added; calls that
# only ask compadd to sort or filter words into an array (-O, -A, -D) pass through.
zpty -w shell 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  typeset -a words
  builtin compadd -A words "$@"
  (( $#words )) && print -r -- "<off""er>"${^words}"</off""er>" > /dev/tty
  builtin compadd "$@"
}'
# Tab completes and then ends the shell, in one widget: a key typed after Tab could arrive while
# completion still runs, and zsh sometimes drops it, which left the shell waiting for ever.
zpty -w shell "complete_and_finish () { zle complete-word; print '<fin''ished>'; exit }"
zpty -w shell "zle -N complete_and_finish; bindkey '^I' complete_and_finish"
zpty -w shell "$line"$'\t'
output=
while zpty -r shell chunk; do
  output+=$chunk
  [[ $output == *'<finished>'* ]] && break
done
zpty -d shell
print -r -- "$output" | grep -o '<offer>[^<]*</offer>' | sed 's/<offer>\(.*\)<\/offer>/\1/' | sort -u
