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
zpty -w shell "bindkey '^I' complete-word"
zpty -w shell "finish () { print '<fin''ished>'; exit }; zle -N finish; bindkey '^X' finish"
zpty -w shell "$line"$'\t'$'\C-x'
output=
while zpty -r shell chunk; do
  output+=$chunk
  [[ $output == *'<finished>'* ]] && break
done
zpty -d shell
print -r -- "$output" | grep -o '<offer>[^<]*</offer>' | sed 's/<offer>\(.*\)<\/offer>/\1/' | sort -u
