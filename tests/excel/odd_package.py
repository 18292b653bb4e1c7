#!/usr/bin/python3
"""Makes workbooks whose zip package is unusual, with openpyxl and zipfile.

  odd_package.py KIND PATH

  same-name     the worksheet part stored twice under its own name; readers that take the
                last entry of a name (openpyxl, zipfile) show the second copy
  case-variant  a second copy of the worksheet part whose name differs only in case, stored
                before the real one
  duplicate-id  the workbook's relationships give the sheet's id twice, to two parts
  sheet-last    a sound workbook whose worksheet and styles parts are the last entries of the
                archive, so that appending rewrites only its end
"""
import io
import sys
import warnings
import zipfile

import openpyxl

SHEET = "xl/worksheets/sheet1.xml"


def base(values):
    buffer = io.BytesIO()
    book = openpyxl.Workbook()
    for row, value in enumerate(values, start=1):
        book.active.cell(row=row, column=1, value=value)
    book.save(buffer)
    with zipfile.ZipFile(buffer) as source:
        return [(item.filename, source.read(item.filename)) for item in source.infolist()]


def write(path, entries):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of the duplicate name
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
            for name, data in entries:
                out.writestr(name, data)


def shown_and_stale():
    shown = dict(base(["ICCID", "89860000000000000001"]))[SHEET]
    stale = dict(base(["ICCID"]))[SHEET]
    return shown, stale


def same_name(path):
    shown, stale = shown_and_stale()
    entries = [(n, stale if n == SHEET else d) for n, d in base(["ICCID", "89860000000000000001"])]
    write(path, entries + [(SHEET, shown)])


def case_variant(path):
    shown, stale = shown_and_stale()
    entries = base(["ICCID", "89860000000000000001"])
    write(path, [("xl/worksheets/Sheet1.xml", stale)] + entries)


def duplicate_id(path):
    shown, stale = shown_and_stale()
    entries = []
    for name, data in base(["ICCID", "89860000000000000001"]):
        if name == "xl/_rels/workbook.xml.rels":
            data = data.replace(
                b"<Relationship ",
                b'<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                b'relationships/worksheet" Target="worksheets/sheet9.xml"/><Relationship ', 1)
        entries.append((name, data))
    write(path, entries + [("xl/worksheets/sheet9.xml", stale)])


def sheet_last(path):
    entries = base(["ICCID", "89860000000000000001", "89860000000000000002"])
    last = ("xl/styles.xml", SHEET)
    write(path, [e for e in entries if e[0] not in last] + [e for e in entries if e[0] in last])


MAKERS = {"same-name": same_name, "case-variant": case_variant, "duplicate-id": duplicate_id,
          "sheet-last": sheet_last}

if __name__ == "__main__":
    MAKERS[sys.argv[1]](sys.argv[2])
