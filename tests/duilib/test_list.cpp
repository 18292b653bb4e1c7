// The checkable device list.
#include "duilib/UIlib.h"

#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Collects the notifications of a manager.
struct Recorder : INotifyUI {
    // Keeps every notification type in arrival order, so a test can compare the whole sequence and
    // not just the last one.
    std::vector<std::string> types;
    void Notify(TNotifyUI& msg) override { types.push_back(msg.sType); }
};

struct ListFixture : ::testing::Test {
    // Hands the list to the manager as root, registers the recorder, calls InitListCtrl(1), then
    // inserts three 80-wide centred columns named c0, c1 and c2.
    ListFixture()
    {
        auto list = std::make_unique<CListExUI>();
        // The raw pointer is taken before the move, so the test can still reach the list the
        // manager now owns.
        this->list = list.get();
        pm.SetRoot(std::move(list));
        pm.AddNotifier(&recorder);
        this->list->InitListCtrl(1);
        for (int c = 0; c < 3; ++c)
            this->list->InsertColumn(c, "c" + std::to_string(c), 80, DT_CENTER);
    }
    CPaintManagerUI pm;
    Recorder recorder;
    CListExUI* list = nullptr;
};

}  // namespace

TEST_F(ListFixture, ColumnsRowsAndCells)
{
    EXPECT_EQ(list->GetColumnCount(), 3);
    // Inserting at 1 lands inside the three columns. Inserting at 99 goes past the end and lands
    // last, at index 4 of five. A negative index is refused with -1.
    EXPECT_EQ(list->InsertColumn(1, "mid", 50, DT_RIGHT), 1);
    EXPECT_EQ(list->InsertColumn(99, "end", 60), 4);
    EXPECT_EQ(list->InsertColumn(-1, "bad", 60), -1);
    EXPECT_EQ(list->GetColumnHeading(1), "mid");
    EXPECT_EQ(list->GetColumnWidth(1), 50);
    EXPECT_EQ(list->GetColumnFormat(1), DT_RIGHT);
    // The width also reaches the Qt header section.
    EXPECT_EQ(list->GetView()->horizontalHeader()->sectionSize(1), 50);
    EXPECT_EQ(list->GetColumnHeading(4), "end");

    // Rows accept only positions 0 to the row count, so with no rows only 0 succeeds.
    EXPECT_EQ(list->InsertItem(1, 24), -1);   // beyond the end
    EXPECT_EQ(list->InsertItem(0, 24), 0);
    EXPECT_EQ(list->InsertItem(1, 30), 1);
    EXPECT_EQ(list->InsertItem(0, 24), 0);    // in front: the others move down
    EXPECT_EQ(list->GetRowCount(), 3);
    // The 30-high row inserted at 1 moved to 2 when another row went in at 0.
    EXPECT_EQ(list->GetItemHeight(2), 30);
    EXPECT_EQ(list->GetView()->rowHeight(2), 30);

    list->SetItemText(1, 0, "192.168.1.10", 0xFFDCDCDC);
    // Column 4 is "end", which was inserted without a format.
    list->SetItemText(1, 4, "离线", 0xFFDC143C);
    // Writes to a row or column that does not exist are ignored, and reading such a cell gives an
    // empty string.
    list->SetItemText(5, 0, "no such row");
    list->SetItemText(0, 9, "no such column");
    EXPECT_EQ(list->GetItemText(1, 0), "192.168.1.10");
    EXPECT_EQ(list->GetItemTextColor(1, 0), 0xFFDCDCDCu);
    EXPECT_EQ(list->GetItemText(1, 4), "离线");
    EXPECT_EQ(list->GetItemTextColor(1, 4), 0xFFDC143Cu);
    EXPECT_EQ(list->GetItemText(1, 2), "");
    EXPECT_EQ(list->GetItemText(5, 0), "");
    EXPECT_EQ(list->GetItemText(-1, 0), "");
    // What the view shows is what was set.
    const QModelIndex cell = list->GetView()->model()->index(1, 4);
    EXPECT_EQ(cell.data().toString(), QStringLiteral("离线"));
    EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QColor>(), QColor::fromRgba(0xFFDC143C));
    // The columns are now c0, mid, c1, c2 and end. The column with no format shows left and
    // vertically centred, while column 2 (c1, DT_CENTER) is centred.
    EXPECT_EQ(cell.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignLeft | Qt::AlignVCenter);   // "end"
    EXPECT_EQ(list->GetView()->model()->index(1, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);

    // A column inserted later moves the cells to its right along.
    list->InsertColumn(0, "first", 40);
    EXPECT_EQ(list->GetItemText(1, 1), "192.168.1.10");
    EXPECT_EQ(list->GetItemText(1, 0), "");

    list->RemoveAll();
    EXPECT_EQ(list->GetRowCount(), 0);
    // RemoveAll clears rows only: the five columns plus "first" make six.
    EXPECT_EQ(list->GetColumnCount(), 6);
    EXPECT_EQ(list->GetItemText(0, 0), "");
}

TEST_F(ListFixture, TickedRowsAndSelection)
{
    for (int i = 0; i < 5; ++i)
        list->InsertItem(i, 24);
    EXPECT_TRUE(list->GetCheckItems().empty());
    EXPECT_EQ(list->GetCurSel(), -1);

    list->SetCheck(3, true);
    list->SetCheck(1, true);
    // Row 5 is one past rows 0..4, so SetCheck refuses it.
    EXPECT_FALSE(list->SetCheck(5, true));
    // Ticked rows come back in ascending row order, not ticking order: ticking 3 then 1 gives {1,
    // 3}.
    EXPECT_EQ(list->GetCheckItems(), (std::vector<int>{1, 3}));
    list->SetCheck(3, false);
    EXPECT_EQ(list->GetCheckItems(), (std::vector<int>{1}));

    // Ticking is not selecting, and selecting is not ticking.
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_TRUE(list->SelectItem(2));
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(list->GetCheckItems(), (std::vector<int>{1}));
    // A failed selection keeps the previous one.
    EXPECT_FALSE(list->SelectItem(7));
    EXPECT_EQ(list->GetCurSel(), 2);
    // -1 clears the selection and still counts as success.
    EXPECT_TRUE(list->SelectItem(-1));
    EXPECT_EQ(list->GetCurSel(), -1);

    // A tick through the view (the check box in column 0) counts too.
    QAbstractItemModel* model = list->GetView()->model();
    // Only column 0 carries a check box.
    EXPECT_TRUE(model->flags(model->index(4, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->flags(model->index(4, 1)) & Qt::ItemIsUserCheckable);
    // Ticking through the model updates what GetCheckItems reports.
    model->setData(model->index(4, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(list->GetCheckItems(), (std::vector<int>{1, 4}));

    list->SelectItem(4);
    // RemoveAll drops both the selection and every tick.
    list->RemoveAll();
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_TRUE(list->GetCheckItems().empty());
}

TEST_F(ListFixture, ItemActivateOnDoubleClickAndReturn)
{
    for (int i = 0; i < 3; ++i)
        list->InsertItem(i, 24);
    QTableView* view = list->GetView();
    view->resize(400, 200);
    view->show();
    // Mouse and key events reach the view only once it is shown and exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));

    const QRect cell = view->visualRect(view->model()->index(1, 1));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    // One double-click gives exactly one itemactivate notification and also selects that row.
    EXPECT_EQ(recorder.types, (std::vector<std::string>{"itemactivate"}));
    EXPECT_EQ(list->GetCurSel(), 1);

    // Double-click below the last row activates nothing.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, 190));
    EXPECT_EQ(recorder.types.size(), 1u);

    list->SelectItem(2);
    view->setFocus();
    // Return on the selected row activates it, adding a second notification.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(recorder.types.size(), 2u);

    // Return with no row highlighted activates nothing.
    list->SelectItem(-1);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(recorder.types.size(), 2u);
}

TEST(ListHeader, BackgroundColourIsPainted)
{
    CPaintManagerUI pm;
    auto owned = std::make_unique<CListExUI>();
    CListExUI* list = owned.get();
    pm.SetRoot(std::move(owned));
    // Empty headings, so only the background colour shows at the sampled pixel.
    list->InsertColumn(0, "", 110, DT_CENTER);
    list->InsertColumn(1, "", 50, DT_CENTER);
    EXPECT_TRUE(list->GetHeader()->SetAttribute("bkcolor", "#FF6A6E72"));
    EXPECT_EQ(list->GetHeader()->GetBkColor(), 0xFF6A6E72u);
    QTableView* view = list->GetView();
    view->resize(300, 120);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QHeaderView* header = view->horizontalHeader();
    const QImage shot = header->grab().toImage();
    // x=30 lies inside the first, 110-wide section, halfway down the header. The alpha FF colour
    // compares equal to the opaque QColor.
    EXPECT_EQ(shot.pixelColor(30, header->height() / 2), QColor(0x6A, 0x6E, 0x72));
}
