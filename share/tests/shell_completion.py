"""What the three programs' --help, manual pages and shell completions name.

help_options(program) reads a program's --help; page_options(page) reads a manual page's source;
offered(shell, line, cwd) asks bash, zsh or fish what its completion of this tree offers at the
end of a command line. The tests of share/ build on these.
"""

import os
import re
import shlex
import shutil
import subprocess

SHARE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPLETIONS = os.path.join(SHARE, "completions")
MANUAL_PAGES = os.path.join(SHARE, "man", "man1")
SHELLS = ("bash", "zsh", "fish")
# Seconds one shell may take to answer; zsh starts compinit each time.
SHELL_TIMEOUT_S = 30

# An option as --help, a page or a completion names it: one or two dashes, then a letter, not
# inside a word (so "corvanel-observe" names none).
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")


def help_options(program):
    """Every option that `program --help` names in its usage lines (up to the first blank line) and
    in the heads of its "options:" lines (the text before the description)."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30,
                          check=True).stdout
    lines = text.splitlines()
    usage = lines[:lines.index("")] if "" in lines else lines
    names = set(OPTION.findall("\n".join(usage)))
    in_options = False
    for line in lines:
        if line == "options:":
            in_options = True
        elif not line.strip():
            in_options = False
        elif in_options and re.match(r"  -", line):
            names.update(OPTION.findall(re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]))
    return names


# mdoc's macros that end the arguments of Fl, and the delimiters that do not.
MDOC_MACRO = re.compile(r"^[A-Z][a-z][a-z]?$")
MDOC_DELIMITERS = {"|", ",", ";", ":", ".", "(", ")", "[", "]", "?", "!"}


def page_program(source):
    """The name a page documents: the argument of its first Nm."""
    match = re.search(r"^\.Nm (\S+)", source, re.MULTILINE)
    return match.group(1) if match else None


def page_options(source):
    """Every option a manual page names: each argument of each Fl macro, and each option in the
    page's examples of its own program (lines "$ PROGRAM ...")."""
    program = page_program(source)
    names = set()
    for line in source.splitlines():
        if line.startswith("."):
            words = line[1:].split()
            for index, word in enumerate(words):
                if word != "Fl":
                    continue
                for argument in words[index + 1:]:
                    if MDOC_MACRO.match(argument):
                        break
                    if argument not in MDOC_DELIMITERS:
                        names.add("-" + argument)
        example = re.match(r"^(?:\.Dl )?\$ (\S+)(.*)$", line)
        if example and example.group(1) == program:
            names.update(word.split("=")[0] for word in shlex.split(example.group(2))
                         if OPTION.fullmatch(word.split("=")[0]))
    return names


def shell_missing(shell):
    """Why `shell` cannot be asked here, or None."""
    if shutil.which(shell) is None:
        return f"no {shell} on the PATH"
    if shell == "zsh" and subprocess.run(["zsh", "-fc", "zmodload zsh/zpty"],
                                         capture_output=True).returncode != 0:
        return "zsh has no zpty module"
    return None


def completion_file(shell, program):
    return {"bash": os.path.join(COMPLETIONS, "bash", program),
            "zsh": os.path.join(COMPLETIONS, "zsh", "_" + program),
            "fish": os.path.join(COMPLETIONS, "fish", program + ".fish")}[shell]


def bash_words(line):
    """The words bash's completion sees for `line`: split at blanks, with "=" a word of its own
    (it is one of readline's word breaks), and an empty last word after a trailing blank."""
    words = []
    for word in line.split():
        parts = word.split("=")
        for index, part in enumerate(parts):
            if index:
                words.append("=")
            if part or index == 0:
                words.append(part)
    if line.endswith(" "):
        words.append("")
    return words


def run_shell(arguments, cwd):
    result = subprocess.run(arguments, cwd=cwd, capture_output=True, text=True,
                            timeout=SHELL_TIMEOUT_S, stdin=subprocess.DEVNULL,
                            env={**os.environ, "TERM": "dumb"})
    if result.returncode != 0:
        raise AssertionError(f"{arguments[0]} failed ({result.returncode}): {result.stderr}")
    return result.stdout


def bash_registration(program):
    """What `complete -p PROGRAM` says after the program's completion file is sourced."""
    return run_shell(["bash", "--norc", "--noprofile", "-c",
                      f"source {shlex.quote(completion_file('bash', program))} && "
                      f"complete -p {shlex.quote(program)}"], None).strip()


def offered(shell, line, cwd=None):
    """The words `shell`'s completion of this tree offers at the end of `line` (whose first word
    names the program), as a sorted list; file names are taken from `cwd`."""
    program = line.split()[0]
    path = completion_file(shell, program)
    if shell == "bash":
        function = re.search(r"-F (\S+)", bash_registration(program)).group(1)
        words = bash_words(line)
        script = (f"source {shlex.quote(path)}\n"
                  f"COMP_WORDS=({' '.join(shlex.quote(word) for word in words)})\n"
                  f"COMP_CWORD={len(words) - 1}\nCOMP_LINE={shlex.quote(line)}\n"
                  f"COMP_POINT={len(line)}\n{function}\n"
                  'printf "%s\\n" "${COMPREPLY[@]}"\n')
        output = run_shell(["bash", "--norc", "--noprofile", "-c", script], cwd)
        return sorted({word for word in output.splitlines() if word})
    if shell == "zsh":
        output = run_shell(["zsh", "-f", os.path.join(os.path.dirname(__file__), "zsh_offers.zsh"),
                            os.path.dirname(path), line], cwd)
        return sorted({word for word in output.splitlines() if word})
    output = run_shell(["fish", "--no-config", "-c",
                        f"source {shlex.quote(path)}; complete --do-complete {shlex.quote(line)}"], cwd)
    # fish answers "--config=FILE" for "--config=F"; the word is what follows the "=".
    return sorted({word.split("\t")[0].split("=", 1)[-1] if "=" in line.split()[-1] else
                   word.split("\t")[0] for word in output.splitlines() if word})
