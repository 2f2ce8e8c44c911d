"""Fails when a co_await operand builds a temporary.

GCC 12 destroys temporaries of a co_await expression twice in some forms (a
conditional operator among them: heap corruption at run time, no warning),
so every awaited expression here is plain: a name, std::move(name), or a
call whose arguments are the program's own names (optionally with & or *)
or plain literals.
Anything else is named in a statement of its own first:

    const QString text = a + b;       co_await ShowNotice(text);

  co_await_operands.py FILE-OR-FOLDER...   check C++ sources (.cpp, .hpp)
  co_await_operands.py --self-test         check the checker against its cases
"""
import os
import re
import sys

NAME = r"(?:::)?[A-Za-z_]\w*(?:(?:\.|->|::)[A-Za-z_]\w*)*"
ARGUMENT = re.compile(rf"^(?:[&*]?{NAME}|this|true|false|nullptr|-?\d[\w.']*)$")
MOVED = re.compile(rf"^std::move\(\s*{NAME}\s*\)$")
CALL = re.compile(rf"^({NAME})\s*\((.*)\)$", re.S)
PLAIN = re.compile(rf"^{NAME}$")


def strip(source):
    """Comments become blanks and literals keep only their quotes, line breaks kept."""
    out = []
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            j = source.find("\n", i)
            i = n if j < 0 else j
        elif source.startswith("/*", i):
            j = source.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * source.count("\n", i, j) or " ")
            i = j
        elif c == '"' and source[max(0, i - 1)] == "R" and (i < 2 or not source[i - 2].isalnum()):
            m = re.match(r'"([^(\s]*)\(', source[i:])
            end = source.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * source.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and source[j] != c and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def operand(text, start):
    """The expression after a co_await at start: up to the ; , ) ] } or ? that
    ends it at its own depth."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and (c in ";,?" or (c == ":" and text[i - 1] != ":" and text[i + 1:i + 2] != ":")):
            break
        i += 1
    return text[start:i].strip()


def split_arguments(inside):
    parts, depth, current = [], 0, ""
    for c in inside:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current.strip())
    return parts


def plain(expression):
    expression = " ".join(expression.split())
    if PLAIN.match(expression) or MOVED.match(expression):
        return True
    call = CALL.match(expression)
    if not call or call.group(1) == "std::move":
        return False
    # A std:: constant such as std::nullopt converts into a temporary.
    return all(ARGUMENT.match(argument) and not argument.startswith("std::")
               for argument in split_arguments(call.group(2)))


def findings(source):
    text = strip(source)
    for match in re.finditer(r"\bco_await\b", text):
        expression = operand(text, match.end())
        if not plain(expression):
            yield text.count("\n", 0, match.start()) + 1, " ".join(expression.split())


CASES = [
    # (source, fault expected)
    ("co_await dialog.ShowAsync();", False),
    ("const auto r = co_await worker;", False),
    ("co_await std::move(work);", False),
    ("if (failure) co_await ShowError(failure);", False),
    ("auto closed = co_await qCoro(&waiter, &SignalWaiter::done);", False),
    ("co_await ShowDialog(false);", False),
    ("co_await pickers.GetParentFolderAsync(*saved);", False),
    ("co_await self->Wait(this, 500);", False),
    ("Set(co_await pickers.Parent(last));", False),
    ("// co_await ShowNotice(QString(\"a\") + b);\nco_await x;", False),
    ('const char* s = "co_await f(a + b)"; co_await g();', False),
    ('co_await ShowNotice(QString("saved") + (built ? "loaded" : "failed"));', True),
    ("co_await ShowNotice(\"File compressed to '\" + path + \"'\");", True),
    ("co_await ShowError(ExplainGameFolder(failure));", True),
    ("co_await pickers.OpenFilePickerAsync(std::move(options));", True),
    ("co_await pickers.GetParentFolderAsync(picked.back());", True),
    ("co_await ShowAsync(dialog, options.Title, std::nullopt);", True),
    ("co_await ShowNotice(QStringLiteral(\"x\"));", True),
    ("co_await Wait(a,\n    b + 1);", True),
    ("co_return co_await Convert({1, 2});", True),
    ("co_await (ready ? first : second);", True),
    ("co_await QtConcurrent::run([=] { return 1; });", True),
]


def self_test():
    wrong = 0
    for source, fault in CASES:
        got = bool(list(findings(source)))
        if got != fault:
            wrong += 1
            print(f"wrong: {source!r} was {'refused' if got else 'passed'}")
    print(f"{len(CASES) - wrong} of {len(CASES)} cases right")
    return 1 if wrong else 0


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in sorted(os.walk(path)):
                for name in sorted(names):
                    if name.endswith((".cpp", ".hpp")):
                        yield os.path.join(folder, name)
        else:
            yield path


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    faults = 0
    checked = 0
    for path in sources(argv):
        checked += 1
        with open(path, encoding="utf-8") as f:
            for line, expression in findings(f.read()):
                faults += 1
                print(f"{path}:{line}: co_await on an expression that builds temporaries: {expression}\n"
                      "  name the value in a statement of its own and await that")
    print(f"{checked} files checked, {faults} co_await operands to name first")
    return 1 if faults or not checked else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
