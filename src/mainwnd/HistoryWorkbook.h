#pragma once
// The journal's events as a workbook: one sheet "历史记录", a header row, one event a row,
// every cell a text cell (serial numbers and ICCIDs keep all their digits). Used off the UI
// thread by the history window.

#include "journal/Journal.h"

#include <string>
#include <vector>

// The most events one workbook takes (a sheet holds 1048576 rows).
inline constexpr int64_t kHistoryWorkbookMaxEvents = 100000;

// The headings of the workbook's columns, in order.
const std::vector<std::string>& HistoryWorkbookHeadings();

// The Chinese name of an event's kind, as the history window and its workbook show it.
std::string KindTitle(journal::Kind kind);
// An event's time as a local "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeText(int64_t time);

// Writes the events to a new workbook at `path` (replacing a file there atomically); fails
// with why not.
kestrel::Outcome WriteHistoryWorkbook(const std::string& path, const std::vector<journal::Event>& events);
