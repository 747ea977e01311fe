"""An MSI's tables, as msitools' msiinfo exports them."""

import subprocess


def table(msi, name):
    """The rows of table NAME, each a list of its columns (msiinfo's three
    header lines left out); no rows where the table is missing."""
    text = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True).stdout
    return [line.split("\t") for line in text.splitlines()[3:]]


def properties(msi):
    return dict(row[:2] for row in table(msi, "Property"))
