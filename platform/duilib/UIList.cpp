/*
 * Keeps the list's rows, columns and cells in a table model and shows them in a table view.
 * CListExUI builds the view, model and delegate together and changes the data only through the
 * model's methods, which emit the matching signals so that only the touched cells repaint. The
 * view reports double-click and Return as "itemactivate" through the window's manager.
 * CListHeaderUI wraps the view's own horizontal header so that skin attributes can style it.
 */
#include "duilib/UIList.h"

#include "duilib/UIManager.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableView>

#include <functional>

namespace duilib::detail {

struct Cell {
    QString text;
    uint32_t argb = 0;
};

struct Row {
    // A row may hold fewer cells than there are columns; a missing cell reads as empty text with
    // colour 0, so cells are only created when SetCell writes one.
    std::vector<Cell> cells;   // grows on demand up to the column count
    // Matches the view's default section size of 24, so a row of this height needs no per-row
    // resize.
    int height = 24;
    bool checked = false;
};

struct Column {
    QString heading;
    int width = 100;
    int format = DT_LEFT;
};

class ListModel : public QAbstractTableModel {
public:
    std::vector<Column> columns;
    std::vector<Row> rows;
    bool checkBoxes = false;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }

    const Cell* CellAt(int row, int column) const
    {
        if (row < 0 || row >= static_cast<int>(rows.size()))
            return nullptr;
        const auto& cells = rows[row].cells;
        if (column < 0 || column >= static_cast<int>(cells.size()))
            return nullptr;
        return &cells[column];
    }

    // Any format other than DT_CENTER or DT_RIGHT falls back to left-aligned and vertically
    // centred.
    static Qt::Alignment AlignOf(int format)
    {
        if (format == DT_CENTER)
            return Qt::AlignCenter;
        if (format == DT_RIGHT)
            return Qt::AlignRight | Qt::AlignVCenter;
        return Qt::AlignLeft | Qt::AlignVCenter;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        const int r = index.row(), c = index.column();
        switch (role) {
        case Qt::DisplayRole: {
            const Cell* cell = CellAt(r, c);
            return cell ? cell->text : QString();
        }
        case Qt::ForegroundRole: {
            const Cell* cell = CellAt(r, c);
            // An argb of 0 returns no foreground, so the view uses the palette's text colour.
            if (cell && cell->argb)
                return QColor::fromRgba(cell->argb);
            return {};
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(AlignOf(columns[c].format));
        case Qt::CheckStateRole:
            if (checkBoxes && c == 0)
                return rows[r].checked ? Qt::Checked : Qt::Unchecked;
            return {};
        case Qt::SizeHintRole:
            return QSize(columns[c].width, rows[r].height);
        default:
            return {};
        }
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::CheckStateRole || !checkBoxes || !index.isValid() || index.column() != 0)
            return false;
        // A partially checked value counts as unticked.
        rows[index.row()].checked = value.toInt() == Qt::Checked;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (checkBoxes && index.column() == 0)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size()))
            return {};
        if (role == Qt::DisplayRole)
            return columns[section].heading;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(AlignOf(columns[section].format));
        return {};
    }

    void InsertColumn(int index, Column column)
    {
        // Cells are only shifted in rows that already reach past the insertion point; for a row
        // with 2 cells, inserting at 3 leaves it alone, while inserting at 0 puts an empty cell
        // first and moves the others right.
        beginInsertColumns({}, index, index);
        columns.insert(columns.begin() + index, std::move(column));
        for (Row& row : rows)
            if (index < static_cast<int>(row.cells.size()))
                row.cells.insert(row.cells.begin() + index, Cell{});
        endInsertColumns();
    }

    void InsertRow(int index, int height)
    {
        beginInsertRows({}, index, index);
        Row row;
        row.height = height;
        rows.insert(rows.begin() + index, std::move(row));
        endInsertRows();
    }

    void SetCell(int row, int column, const QString& text, uint32_t argb)
    {
        auto& cells = rows[row].cells;
        // Grows the row on demand; a row with 1 cell written at column 3 becomes 4 cells, the
        // middle ones empty.
        if (static_cast<int>(cells.size()) <= column)
            cells.resize(column + 1);
        Cell& cell = cells[column];
        // An unchanged text and colour emits nothing, so repeated updates with the same values
        // cause no repaint.
        if (cell.text == text && cell.argb == argb)
            return;
        cell.text = text;
        cell.argb = argb;
        const QModelIndex i = index(row, column);
        emit dataChanged(i, i, {Qt::DisplayRole, Qt::ForegroundRole});
    }

    void SetCheckBoxes(bool on)
    {
        // A reset because the flags and check state of column 0 change for every row at once.
        beginResetModel();
        checkBoxes = on;
        endResetModel();
    }

    void Clear()
    {
        // The reset also drops the view's selection and current index along with the rows.
        beginResetModel();
        rows.clear();
        endResetModel();
    }
};

// Paints the row check boxes so that they read on any background: a box in the text
// colour, ticked with the highlight colour.
class CheckDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The standard painting runs first; the box below is drawn over its check indicator.
        QStyledItemDelegate::paint(painter, option, index);
        const QVariant state = index.data(Qt::CheckStateRole);
        if (!state.isValid())
            return;
        QStyleOptionViewItem opt = option;
        // Fills the option with the check-state features so that subElementRect returns the
        // indicator's rectangle.
        initStyleOption(&opt, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
        if (!box.isValid())
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The box is inset by 1.5 pixels so its 1.2-pixel outline stays inside the indicator area.
        const QRectF r = QRectF(box).adjusted(1.5, 1.5, -1.5, -1.5);
        painter->setPen(QPen(option.palette.color(QPalette::Text), 1.2));
        painter->setBrush(option.palette.color(QPalette::Base));
        painter->drawRoundedRect(r, 2, 2);
        if (state.toInt() == Qt::Checked) {
            painter->setPen(QPen(option.palette.color(QPalette::Text), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPolygonF tick;
            // The tick's points are fractions of the box; for a 10x10 box at the origin they are
            // (2.2,5.2), (4.3,7.4) and (8.0,2.8), a stroke down and then up.
            tick << QPointF(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52)
                 << QPointF(r.left() + r.width() * 0.43, r.top() + r.height() * 0.74)
                 << QPointF(r.left() + r.width() * 0.80, r.top() + r.height() * 0.28);
            painter->drawPolyline(tick);
        }
        painter->restore();
    }
};

// The table view; double-click and Return on a row report an activation.
class ListView : public QTableView {
public:
    std::function<void()> onActivate;

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        QTableView::mouseDoubleClickEvent(e);
        // Only a double-click on a cell activates; one on the empty area below the rows does not.
        if (indexAt(e->position().toPoint()).isValid() && onActivate)
            onActivate();
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            // Return is taken only when the current row is also selected; otherwise the key goes
            // to the table's normal handling.
            if (currentIndex().isValid() && selectionModel()->isRowSelected(currentIndex().row(), {})) {
                if (onActivate)
                    onActivate();
                e->accept();
                return;
            }
        }
        QTableView::keyPressEvent(e);
    }
};

}  // namespace duilib::detail

using duilib::detail::ListModel;
using duilib::detail::ListView;

// ------------------------------------------------------------------------- CListHeaderUI

CListHeaderUI::CListHeaderUI(QWidget* header)
{
    // The header widget belongs to the view, so Qt deletes it with the view and not with this
    // control.
    SetWidget(header);
}

bool CListHeaderUI::SetAttribute(const std::string& name, const std::string& value)
{
    if (name == "height") {
        auto n = duilib::ParseInt(value);
        // Zero, negative or unreadable heights are refused and leave the header unchanged.
        if (!n || *n <= 0)
            return false;
        GetWidget()->setFixedHeight(*n);
        return true;
    }
    return CControlUI::SetAttribute(name, value);
}

void CListHeaderUI::ApplyLook()
{
    // A flat section colour: the header's own style would shade it.
    auto css = [](uint32_t argb) {
        // Converts ARGB to a style-sheet colour; 0x80FF0000 gives rgba(255,0,0,128).
        const QColor c = QColor::fromRgba(argb);
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    QString sheet = QStringLiteral("QHeaderView::section {");
    // A colour of 0 is left out of the sheet, so the section keeps the inherited colour.
    if (GetBkColor())
        sheet += QStringLiteral(" background-color: %1;").arg(css(GetBkColor()));
    if (GetTextColor())
        sheet += QStringLiteral(" color: %1;").arg(css(GetTextColor()));
    sheet += QStringLiteral(" border: none; border-right: 1px solid rgba(0,0,0,60); padding: 2px; }");
    GetWidget()->setStyleSheet(sheet);
    // A font size of 0 keeps the header's inherited font.
    if (fontSize_ > 0) {
        QFont font = GetWidget()->font();
        font.setPixelSize(fontSize_);
        GetWidget()->setFont(font);
    }
}

// ----------------------------------------------------------------------------- CListExUI

CListExUI::CListExUI()
{
    auto* view = new ListView;
    model_ = new ListModel;
    // Parented to the view so that the model is deleted with the view, which may outlive this
    // control.
    model_->setParent(view);
    view->setModel(model_);
    view->setItemDelegate(new duilib::detail::CheckDelegate(view));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->setShowGrid(true);
    view->verticalHeader()->hide();
    // The hidden vertical header still sets each row's height; Fixed mode keeps rows at the
    // heights InsertItem gives them, and a minimum of 1 allows heights down to InsertItem's lower
    // limit.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(24);
    view->verticalHeader()->setMinimumSectionSize(1);
    view->horizontalHeader()->setHighlightSections(false);
    // Sections are not clickable, so clicking a heading does not select or sort.
    view->horizontalHeader()->setSectionsClickable(false);
    view->horizontalHeader()->setStretchLastSection(false);
    // A minimum of 1 matches InsertColumn, which resizes a section to at least 1 pixel.
    view->horizontalHeader()->setMinimumSectionSize(1);
    view_ = view;
    SetWidget(view);
    header_ = std::make_unique<CListHeaderUI>(view->horizontalHeader());
    // The callback captures this control, which is why the destructor clears it; it sends nothing
    // until the control has a manager.
    view->onActivate = [this] {
        if (GetManager())
            GetManager()->SendNotify(this, "itemactivate");
    };
}

CListExUI::~CListExUI()
{
    // The view (and its model) may outlive this control briefly inside its window.
    if (GetWidget())
        view_->onActivate = nullptr;
}

void CListExUI::SetManager(CPaintManagerUI* manager, CControlUI* parent)
{
    CControlUI::SetManager(manager, parent);
    // The header is attached with this list as its parent, so it shares the list's window.
    header_->SetManager(manager, this);
}

bool CListExUI::SetAttribute(const std::string& name, const std::string& value)
{
    if (name == "selectedbkcolor" || name == "linecolor") {
        auto c = duilib::ParseColor(value);
        if (!c)
            return false;
        if (name == "linecolor") {
            // The grid is drawn in the palette's Mid colour (a style sheet here would cut the
            // view's scroll bars off the window's palette).
            QPalette pal = view_->palette();
            pal.setColor(QPalette::Mid, QColor::fromRgba(*c));
            view_->setPalette(pal);
        } else {
            QPalette pal = view_->palette();
            pal.setColor(QPalette::Highlight, QColor::fromRgba(*c));
            // The selection keeps the same colour while the window is inactive.
            pal.setColor(QPalette::Inactive, QPalette::Highlight, QColor::fromRgba(*c));
            view_->setPalette(pal);
        }
        return true;
    }
    if (name == "checkbox") {
        auto b = duilib::ParseBool(value);
        if (!b)
            return false;
        // The flag goes through InitListCtrl, which resets the model.
        InitListCtrl(*b ? 1 : 0);
        return true;
    }
    return CControlUI::SetAttribute(name, value);
}

void CListExUI::InitListCtrl(int checkBoxes)
{
    model_->SetCheckBoxes(checkBoxes != 0);
}

int CListExUI::InsertColumn(int index, const std::string& heading, int width, int format)
{
    if (index < 0)
        return -1;
    // An index past the end appends; index 10 with 3 columns gives column 3.
    index = std::min(index, GetColumnCount());
    model_->InsertColumn(index, {QString::fromStdString(heading), std::max(width, 0), format});
    // The model keeps a width of 0 for a negative or zero width, while the header section is at
    // least 1 pixel wide.
    view_->horizontalHeader()->resizeSection(index, std::max(width, 1));
    return index;
}

int CListExUI::GetColumnCount() const
{
    return static_cast<int>(model_->columns.size());
}

std::string CListExUI::GetColumnHeading(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return {};
    return model_->columns[column].heading.toStdString();
}

int CListExUI::GetColumnWidth(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return 0;
    return model_->columns[column].width;
}

int CListExUI::GetColumnFormat(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return DT_LEFT;
    return model_->columns[column].format;
}

int CListExUI::InsertItem(int index, int height)
{
    if (index < 0 || index > GetRowCount())
        return -1;
    // Heights below 1 become 1.
    height = std::max(height, 1);
    model_->InsertRow(index, height);
    // Only rows that differ from the default of 24 get their own section size.
    if (height != view_->verticalHeader()->defaultSectionSize())
        view_->verticalHeader()->resizeSection(index, height);
    return index;
}

int CListExUI::GetRowCount() const
{
    return static_cast<int>(model_->rows.size());
}

int CListExUI::GetItemHeight(int row) const
{
    if (row < 0 || row >= GetRowCount())
        return 0;
    return model_->rows[row].height;
}

void CListExUI::SetItemText(int row, int column, const std::string& text, uint32_t argb)
{
    // SetCell indexes the row directly and grows cells up to the column, so both are checked
    // against the current counts first.
    if (row < 0 || row >= GetRowCount() || column < 0 || column >= GetColumnCount())
        return;
    model_->SetCell(row, column, QString::fromStdString(text), argb);
}

std::string CListExUI::GetItemText(int row, int column) const
{
    // CellAt also returns null for a cell in range that was never written, which reads as empty
    // text.
    const auto* cell = model_->CellAt(row, column);
    return cell ? cell->text.toStdString() : std::string();
}

uint32_t CListExUI::GetItemTextColor(int row, int column) const
{
    const auto* cell = model_->CellAt(row, column);
    return cell ? cell->argb : 0;
}

void CListExUI::RemoveAll()
{
    model_->Clear();
}

std::vector<int> CListExUI::GetCheckItems() const
{
    std::vector<int> ticked;
    // With rows 1 and 3 ticked out of four, the result is {1, 3}.
    for (int i = 0; i < GetRowCount(); ++i)
        if (model_->rows[i].checked)
            ticked.push_back(i);
    return ticked;
}

bool CListExUI::SetCheck(int row, bool checked)
{
    if (row < 0 || row >= GetRowCount())
        return false;
    // The state is stored even while check boxes are off and shows once they are turned on.
    model_->rows[row].checked = checked;
    const QModelIndex i = model_->index(row, 0);
    // Signals column 0 only, since that is the only cell whose check state is shown.
    emit model_->dataChanged(i, i, {Qt::CheckStateRole});
    return true;
}

bool CListExUI::GetCheck(int row) const
{
    return row >= 0 && row < GetRowCount() && model_->rows[row].checked;
}

int CListExUI::GetCurSel() const
{
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    // With whole-row single selection at most one row is selected, so the first entry is the
    // highlighted row.
    return rows.isEmpty() ? -1 : rows.front().row();
}

bool CListExUI::SelectItem(int row)
{
    // Only -1 clears; any other negative row is refused.
    if (row == -1) {
        view_->clearSelection();
        return true;
    }
    if (row < 0 || row >= GetRowCount())
        return false;
    view_->selectRow(row);
    // Making the row current lets Return activate it, since ListView accepts Return only when the
    // current row is selected.
    view_->setCurrentIndex(model_->index(row, 0));
    return true;
}

QTableView* CListExUI::GetView() const
{
    return view_;
}
