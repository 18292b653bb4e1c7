#!/usr/bin/python3
"""Reads and makes workbooks for the tests, with openpyxl as the independent reader.

  workbook_tool.py read PATH          -> JSON: sheets, each with its name and non-empty cells
  workbook_tool.py parts PATH         -> JSON: part name -> SHA-256 of its uncompressed bytes
  workbook_tool.py make KIND PATH     -> writes a workbook of one of the kinds below
"""
import hashlib
import io
import json
import re
import sys
import zipfile

import openpyxl
from openpyxl.styles import Font, PatternFill


def read(path):
    book = openpyxl.load_workbook(path)
    sheets = []
    for ws in book.worksheets:
        cells = []
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is not None:
                    cells.append([cell.coordinate, cell.value if isinstance(cell.value, (str, int, float)) else str(cell.value),
                                  cell.data_type, cell.number_format])
        sheets.append({"name": ws.title, "cells": cells})
    print(json.dumps({"sheets": sheets}, ensure_ascii=False))


def parts(path):
    with zipfile.ZipFile(path) as z:
        print(json.dumps({n: hashlib.sha256(z.read(n)).hexdigest() for n in z.namelist()}))


def three_sheets(path):
    book = openpyxl.Workbook()
    first = book.active
    first.title = "设备"
    first["A1"] = "型号"
    first["A2"] = "QX-4G"
    first["B1"] = 3
    first["B2"] = 4
    first["B3"] = "=SUM(B1:B2)"
    first["A1"].font = Font(bold=True)
    second = book.create_sheet("汇总")
    second["A1"] = "QX-4G"          # the same shared string as on the first sheet
    second["B1"] = "=设备!B3*2"
    second["B1"].fill = PatternFill("solid", fgColor="FFFF00")
    third = book.create_sheet("ICCID")
    third["A1"] = "ICCID"
    third["A2"] = "89860012345678901234"
    buffer = io.BytesIO()
    book.save(buffer)
    share_strings(buffer, path, ["xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"])


def share_strings(buffer, path, sheets):
    """Moves the inline strings of the given sheets into a shared string table, as a
    spreadsheet program would have stored them."""
    table = []
    inline = re.compile(rb't="inlineStr"><is><t>([^<]*)</t></is>')

    def to_shared(match):
        if match.group(1) not in table:
            table.append(match.group(1))
        return b't="s"><v>%d</v>' % table.index(match.group(1))

    with zipfile.ZipFile(buffer) as source:
        files = [(item, source.read(item.filename)) for item in source.infolist()]
    files = [(item, inline.sub(to_shared, data) if item.filename in sheets else data) for item, data in files]
    sst = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
           b'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="%d" uniqueCount="%d">'
           % (len(table), len(table)) + b"".join(b"<si><t>%s</t></si>" % t for t in table) + b"</sst>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for item, data in files:
            if item.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace(b"</Relationships>", b'<Relationship Id="rIdSst" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
            if item.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
            out.writestr(item, data)
        out.writestr("xl/sharedStrings.xml", sst)


def from_row_5(path):
    book = openpyxl.Workbook()
    ws = book.active
    for row in range(5, 13):
        ws.cell(row=row, column=1, value="8986%016d" % row)
    ws["B7"] = "备注"
    book.save(path)


def empty_last(path):
    book = openpyxl.Workbook()
    book.active["A1"] = "first"
    book.create_sheet("空")
    book.save(path)


def rewrite_part(path, part, change, values=("ICCID",)):
    """An openpyxl workbook with the given values in column A, one part changed."""
    buffer = io.BytesIO()
    book = openpyxl.Workbook()
    for row, value in enumerate(values, start=1):
        book.active.cell(row=row, column=1, value=value)
    book.save(buffer)
    with zipfile.ZipFile(buffer) as source, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for item in source.infolist():
            data = source.read(item.filename)
            if item.filename == part:
                data = change(data)
            out.writestr(item, data)


def no_sheets(path):
    rewrite_part(path, "xl/workbook.xml", lambda data: re.sub(rb"<sheets>.*</sheets>", b"<sheets/>", data, flags=re.S))


def prefixed(path):
    """The sheet written with an "x:" prefix for the spreadsheet namespace, as some writers do."""
    def change(data):
        data = data.replace(b'xmlns="http://schemas', b'xmlns:x="http://schemas')
        return re.sub(rb"<(/?)(?!\?)([a-zA-Z])", rb"<\1x:\2", data)
    rewrite_part(path, "xl/worksheets/sheet1.xml", change, ("ICCID", "89860012345678900001"))


def rewrite_last_sheet(path, change):
    rewrite_part(path, "xl/worksheets/sheet1.xml", change)


def bomb(path):
    """A worksheet part that inflates past the layer's 64 MiB bound."""
    rewrite_last_sheet(path, lambda data: data + b" " * (65 << 20))


def doctype(path):
    """Entity expansion in a worksheet part."""
    rewrite_last_sheet(path, lambda data: b'<!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa">]>' + data)


def many_parts(path):
    rewrite_last_sheet(path, lambda data: data)
    with zipfile.ZipFile(path, "a") as out:
        for i in range(10001):
            out.writestr("xl/media/x%d.bin" % i, b"")


MAKERS = {"bomb": bomb, "doctype": doctype, "many-parts": many_parts,
          "three-sheets": three_sheets, "from-row-5": from_row_5, "empty-last": empty_last,
          "no-sheets": no_sheets, "prefixed": prefixed}

if __name__ == "__main__":
    command = sys.argv[1]
    if command == "read":
        read(sys.argv[2])
    elif command == "parts":
        parts(sys.argv[2])
    elif command == "make":
        MAKERS[sys.argv[2]](sys.argv[3])
    else:
        sys.exit("unknown command " + command)
