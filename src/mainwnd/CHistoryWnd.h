#pragma once
// The history window (历史记录): the journal's events, newest first, filtered by serial
// number, ICCID, kind, outcome and date range, with their count; the filtered events can be
// exported to a workbook. Queries and the export run off the UI thread; the window shows
// their results when they come back.

#include "journal/Journal.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class WindowJournal;

class CHistoryWnd : public QDialog {
public:
    // How many of the newest matching events the table shows.
    static constexpr int64_t kShownEvents = 1000;

    // `journal` must outlive the window.
    CHistoryWnd(WindowJournal& journal, QWidget* owner);

    // The filter of the controls; refused (saying why, in Chinese) for a date that is not a
    // day "YYYY-MM-DD", or a range that ends before it starts.
    kestrel::Result<journal::Filter> ReadFilter() const;
    // Runs the query of the controls' filter; a bad filter is told in a box.
    void Query();
    // Asks for a workbook and writes the events of the controls' filter into it.
    void Export();

    // True while a query or an export runs.
    bool Busy() const { return queries_ > 0 || exporting_; }
    // The events the table shows, newest first, and how many match in all.
    const std::vector<journal::Event>& Events() const { return events_; }
    int64_t Matching() const { return matching_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowEvents();

    WindowJournal& journal_;
    QLineEdit* serial_ = nullptr;
    QLineEdit* iccid_ = nullptr;
    QComboBox* kind_ = nullptr;
    QComboBox* outcome_ = nullptr;
    QLineEdit* since_ = nullptr;
    QLineEdit* until_ = nullptr;
    QPushButton* queryBtn_ = nullptr;
    QPushButton* exportBtn_ = nullptr;
    QLabel* count_ = nullptr;
    QTableWidget* table_ = nullptr;

    std::vector<journal::Event> events_;
    int64_t matching_ = 0;
    uint64_t lastQuery_ = 0;   // only the newest query's result is shown
    int queries_ = 0;
    bool exporting_ = false;
    bool shownOnce_ = false;
};
