#pragma once
// The checkable device list: a table of rows with a check box in the first column,
// centred or aligned columns and per-cell text colours. The rows live in a model, so
// thousands of cell updates cost only a repaint of the cells concerned.

#include "duilib/UIControl.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QTableView;

namespace duilib::detail {
class ListModel;
class ListView;
}  // namespace duilib::detail

// The list's column header, reachable as a control so that "bkcolor", "textcolor" and
// "height" can be set on it like on any other control.
class CListHeaderUI : public CControlUI {
public:
    explicit CListHeaderUI(QWidget* header);
    std::string GetClass() const override { return "ListHeader"; }
    bool SetAttribute(const std::string& name, const std::string& value) override;

protected:
    void ApplyLook() override;
};

class CListExUI : public CControlUI {
public:
    CListExUI();
    ~CListExUI() override;
    std::string GetClass() const override { return "ListEx"; }
    bool SetAttribute(const std::string& name, const std::string& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;

    // Prepares the list; a non-zero argument gives every row a check box in column 0.
    void InitListCtrl(int checkBoxes);
    CListHeaderUI* GetHeader() const { return header_.get(); }

    // Inserts a column before `index` (appends when index >= the column count). format:
    // DT_LEFT, DT_CENTER or DT_RIGHT. Returns the column's index, or -1 for a negative index.
    int InsertColumn(int index, const std::string& heading, int width, int format = DT_LEFT);
    int GetColumnCount() const;
    std::string GetColumnHeading(int column) const;
    int GetColumnWidth(int column) const;
    int GetColumnFormat(int column) const;

    // Inserts an empty, unticked row of the given height before `index` (0 <= index <= row
    // count). Returns the row's index, or -1 when index is out of range.
    int InsertItem(int index, int height);
    int GetRowCount() const;
    int GetItemHeight(int row) const;
    // Sets a cell's text and its ARGB colour (0: the list's text colour). Cells outside the
    // rows and columns are ignored.
    void SetItemText(int row, int column, const std::string& text, uint32_t argb = 0);
    // The cell's text; empty outside the rows and columns.
    std::string GetItemText(int row, int column) const;
    uint32_t GetItemTextColor(int row, int column) const;
    void RemoveAll();

    // The ticked rows, in row order.
    std::vector<int> GetCheckItems() const;
    bool SetCheck(int row, bool checked);
    bool GetCheck(int row) const;

    // The highlighted row, or -1 when none.
    int GetCurSel() const;
    // Highlights the row (-1 clears the highlight). Returns false for a row out of range.
    bool SelectItem(int row);

    QTableView* GetView() const;

private:
    duilib::detail::ListModel* model_ = nullptr;
    duilib::detail::ListView* view_ = nullptr;
    std::unique_ptr<CListHeaderUI> header_;
};
