#!/usr/bin/python3
"""Hold every row of every table of an MSI to its _Validation table, as
Windows Installer's ICE03 does: each column described, and each value of
the column's type and width, empty only where the column may be, within
MinValue and MaxValue, one of Set, of its category's form (a condition by
Windows Installer's grammar), and a foreign key found in one of its key
tables and of its category too.

    ice03.py MSI...      prints each fault as "MSI: ICE03: ...", exit 1 if any

The _Validation table is read from the MSI itself (validation.cmake writes
it from schema.idt), so a wrong row there shows here as a wrong value.
"""

import os
import re
import subprocess
import sys

IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_.]*$")
GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
SHORT = re.compile(r"^[^\\/:*?\"<>|+,;=\[\] .]{1,8}(\.[^\\/:*?\"<>|+,;=\[\] .]{1,3})?$")
LONG = re.compile(r"^[^\\/:*?\"<>|]+$")


def export(msi, table):
    """(names, types, rows) of TABLE, as msiinfo exports it."""
    lines = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, text=True,
                           check=True).stdout.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    names, types = lines[0].split("\t"), lines[1].split("\t")
    return names, types, [line.split("\t") for line in lines[3:]]


def filename(value):
    """A Filename: an 8.3 name, or SHORT|long."""
    parts = value.split("|")
    if len(parts) == 1:
        return bool(SHORT.match(parts[0]))
    return len(parts) == 2 and bool(SHORT.match(parts[0])) and bool(LONG.match(parts[1]))


def version(value):
    numbers = value.split(".")
    return 1 <= len(numbers) <= 4 and all(n.isdigit() and int(n) <= 65535 for n in numbers)


def formatted(value):
    """Brackets that open and close in turn ([[x]] nests)."""
    depth = 0
    for c in value:
        depth += {"[": 1, "]": -1}.get(c, 0)
        if depth < 0:
            return False
    return depth == 0


# Windows Installer's conditional statements: from the loosest operator to
# the tightest, IMP, EQV, XOR, OR, AND, then NOT; a term is a value, a value
# compared with another, or a statement in parentheses; a value a property
# (or %environment, $?component, &!feature), a "string" or an integer.
TOKEN = re.compile(r'\s*(?:(?P<string>"[^"]*")|(?P<number>-?[0-9]+)|(?P<name>[%$?&!]?[A-Za-z_][A-Za-z0-9_.]*)|'
                   r'(?P<compare>~?(?:>=|<=|<>|><|<<|>>|=|<|>))|(?P<paren>[()]))')
LOGICAL = ["IMP", "EQV", "XOR", "OR", "AND"]


def condition(value):
    """Whether VALUE is a conditional statement by Windows Installer's grammar."""
    tokens, at = [], 0
    while at < len(value):
        found = TOKEN.match(value, at)
        if not found or found.end() == at:
            if value[at:].strip():
                return False
            break
        kind = found.lastgroup
        text = found.group(kind)
        if kind == "name" and text.upper() in LOGICAL + ["NOT"]:
            kind = text.upper()
        tokens.append((kind, text))
        at = found.end()
    position = 0

    def peek():
        return tokens[position][0] if position < len(tokens) else None

    def take(kind):
        nonlocal position
        if peek() != kind:
            raise ValueError(kind)
        position += 1

    def operand():
        if peek() in ("string", "number", "name"):
            take(peek())
        else:
            raise ValueError("value")

    def term():
        if peek() == "NOT":
            take("NOT")
            term()
        elif peek() == "paren" and tokens[position][1] == "(":
            take("paren")
            statement(0)
            if peek() != "paren" or tokens[position][1] != ")":
                raise ValueError(")")
            take("paren")
        else:
            operand()
            if peek() == "compare":
                take("compare")
                operand()

    def statement(level):
        if level == len(LOGICAL):
            term()
            return
        statement(level + 1)
        while peek() == LOGICAL[level]:
            take(LOGICAL[level])
            statement(level + 1)

    try:
        statement(0)
    except ValueError:
        return False
    return position == len(tokens)


def paths(value):
    return all(formatted(p) for p in value.split(";"))


FORMS = {
    "Identifier": lambda v: bool(IDENTIFIER.match(v)),
    "Property": lambda v: bool(IDENTIFIER.match(v)),
    "CustomSource": lambda v: bool(IDENTIFIER.match(v)),
    "UpperCase": lambda v: v == v.upper(),
    "LowerCase": lambda v: v == v.lower(),
    "GUID": lambda v: bool(GUID.match(v)),
    "Version": version,
    "Language": lambda v: all(n.isdigit() and int(n) <= 65535 for n in v.split(",")),
    "Filename": filename,
    # target[:source], each "." or a Filename
    "DefaultDir": lambda v: all(p == "." or filename(p) for p in v.split(":")) and v.count(":") <= 1,
    # Not begun or ended by a backslash
    "RegPath": lambda v: not v.startswith("\\") and not v.endswith("\\") and formatted(v),
    "Formatted": formatted,
    "Cabinet": lambda v: bool(IDENTIFIER.match(v[1:])) if v.startswith("#") else filename(v),
    "Condition": condition,
    "Text": lambda v: True,
    # Text that Windows Installer formats: properties in brackets.
    "Template": formatted,
    "KeyFormatted": formatted,
    "Shortcut": formatted,
    "Path": formatted,
    "AnyPath": formatted,
    "Paths": paths,
    "WildCardFilename": lambda v: filename(v.replace("?", "A").replace("*", "A")),
    "Binary": lambda v: True,
}


def faults(msi):
    found = []
    tables = [t for t in subprocess.run(["msiinfo", "tables", msi], capture_output=True, text=True,
                                        check=True).stdout.split() if not t.startswith("_")]
    data = {t: export(msi, t) for t in tables}
    rules = {(r[0], r[1]): r for r in export(msi, "_Validation")[2]}

    def keys(table, column):
        """The values of a key table's column, by its number."""
        names, _, rows = data[table]
        return {row[column - 1] for row in rows} if column <= len(names) else set()

    for table in tables:
        names, types, rows = data[table]
        described = {}
        for name, kind in zip(names, types):
            rule = rules.get((table, name))
            if not rule:
                found.append(f"_Validation does not describe {table}.{name}")
                continue
            rule = rule + [""] * (10 - len(rule))
            described[name] = rule
            nullable = "Y" if kind[:1].isupper() else "N"
            if rule[2] != nullable:
                found.append(f"_Validation says {table}.{name} Nullable={rule[2]}, its type {kind} says {nullable}")
        for row in rows:
            key = "/".join(row[:1])
            for name, kind, value in zip(names, types, row):
                if name not in described:
                    continue
                _, _, nullable, low, high, key_tables, key_column, category, allowed = described[name][:9]
                at = f"{table}.{name} = {value!r} (row {key!r})"
                if value == "":
                    if nullable != "Y":
                        found.append(f"{at}: empty, in a column that may not be")
                    continue
                width = int(kind[1:] or 0)
                if kind[0] in "iI":
                    try:
                        number = int(value)
                    except ValueError:
                        found.append(f"{at}: not an integer")
                        continue
                    bits = 16 if width == 2 else 32
                    if not -(1 << (bits - 1)) <= number < (1 << (bits - 1)):
                        found.append(f"{at}: beyond an i{width}")
                    if low and number < int(low):
                        found.append(f"{at}: below MinValue {low}")
                    if high and number > int(high):
                        found.append(f"{at}: above MaxValue {high}")
                else:
                    if width and len(value) > width:
                        found.append(f"{at}: longer than its {width} characters")
                if allowed and value not in allowed.split(";"):
                    found.append(f"{at}: not one of its Set, {allowed}")
                # A root directory names itself or nothing as its parent, and
                # its DefaultDir a property.
                root = table == "Directory" and row[1] in ("", row[0])
                if key_tables and not (root and name == "Directory_Parent"):
                    present = [t for t in key_tables.split(";") if t in data]
                    is_key = any(value in keys(t, int(key_column or 1)) for t in present)
                    # A column that is a key or of its category (a companion
                    # file's key, or a version) is either.
                    if not is_key and not (category == "Version" and version(value)):
                        found.append(f"{at}: not a valid foreign key into {key_tables}")
                        continue
                    if category == "Version":
                        continue
                form = FORMS.get(category)
                if category and form is None:
                    found.append(f"{at}: _Validation names the category {category!r}, which is none of ICE03's")
                elif form and not (root and name == "DefaultDir") and not form(value):
                    found.append(f"{at}: not a valid {category}")
    return found


def main(msis):
    status = 0
    for msi in msis:
        for fault in faults(msi):
            print(f"{os.path.basename(msi)}: ICE03: {fault}")
            status = 1
    return status


if __name__ == "__main__":
    if not sys.argv[1:]:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
