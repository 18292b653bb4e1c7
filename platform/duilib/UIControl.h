#pragma once
// Controls of the skinned windows. Each control is a small object that owns the behaviour
// and look of one Qt widget; containers own their child controls, Qt's parent chain owns the
// widgets. Every attribute, whether it comes from a skin file or from code, goes through
// SetAttribute; skin/README.md lists the vocabulary.

#include "duilib/Types.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QObject;
class CPaintManagerUI;

namespace duilib {
// "#AARRGGBB" (or "#RRGGBB", taken as opaque) -> ARGB; nullopt for anything else.
std::optional<uint32_t> ParseColor(const std::string& text);
// "true"/"1" and "false"/"0"; nullopt for anything else.
std::optional<bool> ParseBool(const std::string& text);
// Whole decimal number (optional sign, surrounding blanks allowed); nullopt otherwise.
std::optional<int> ParseInt(const std::string& text);
// "a,b,c,d" -> four numbers; nullopt unless there are exactly four.
std::optional<QRect> ParseLtrb(const std::string& text);
}  // namespace duilib

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    // The element name of this kind in a skin file ("Control", "Button", ...).
    virtual std::string GetClass() const { return "Control"; }

    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

    virtual std::string GetText() const { return text_; }
    virtual void SetText(const std::string& text);

    bool IsEnabled() const;
    virtual void SetEnabled(bool enabled);
    // The control's own visibility flag (not whether its window is shown).
    bool IsVisible() const { return visible_; }
    virtual void SetVisible(bool visible);

    // Applies one attribute exactly as the skin loader does. Returns false for a name this
    // kind of control does not know or a value it cannot read; the control is then unchanged.
    virtual bool SetAttribute(const std::string& name, const std::string& value);

    // Colours as ARGB; 0 when not set (the control then inherits its window's colours).
    uint32_t GetBkColor() const { return bkColor_; }
    uint32_t GetTextColor() const { return textColor_; }
    // Fixed size from "width"/"height"; 0 when the layout decides.
    int GetFixedWidth() const { return fixedWidth_; }
    int GetFixedHeight() const { return fixedHeight_; }

    // The control's rectangle in its window's coordinates.
    QRect GetPos() const;
    // Called whenever the control's widget is moved or resized.
    virtual void SetPos(const QRect& rc) {}

    QWidget* GetWidget() const { return widget_; }
    CPaintManagerUI* GetManager() const { return manager_; }
    CControlUI* GetParent() const { return parent_; }

    // Sends the control's own notification as a user action would (a button's "click").
    virtual void Activate() {}

    // Attaches the control (and its children) to a window's manager; called by containers.
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);

protected:
    // Takes the widget that shows this control. The widget is deleted with the control
    // unless a parent widget has adopted it, in which case Qt deletes it with its parent.
    void SetWidget(QWidget* widget);
    // Receiver for signal connections: they end when the control ends, even if the widget
    // outlives it for a moment.
    QObject* Context() const { return context_.get(); }
    // Re-applies colours and font to the widget; kinds with their own painting override it.
    virtual void ApplyLook();
    int fontSize_ = 0;   // pixel size, 0 = inherited

private:
    std::string name_;
    std::string text_;
    bool visible_ = true;
    uint32_t bkColor_ = 0;
    uint32_t textColor_ = 0;
    int fixedWidth_ = 0;
    int fixedHeight_ = 0;
    QPointer<QWidget> widget_;
    std::unique_ptr<QObject> context_;
    CPaintManagerUI* manager_ = nullptr;
    CControlUI* parent_ = nullptr;
};

// A control holding child controls in a row or a column. Children without a fixed size in
// the layout direction share the space left over.
class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;
    std::string GetClass() const override { return "Container"; }
    bool SetAttribute(const std::string& name, const std::string& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;

    // Takes ownership; returns the control.
    CControlUI* Add(std::unique_ptr<CControlUI> control);
    int GetCount() const { return static_cast<int>(items_.size()); }
    CControlUI* GetItemAt(int index) const;

protected:
    explicit CContainerUI(bool horizontal);

private:
    QBoxLayout* layout_ = nullptr;
    bool horizontal_ = false;
    std::vector<std::unique_ptr<CControlUI>> items_;
};

class CVerticalLayoutUI : public CContainerUI {
public:
    CVerticalLayoutUI() : CContainerUI(false) {}
    std::string GetClass() const override { return "VerticalLayout"; }
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    CHorizontalLayoutUI() : CContainerUI(true) {}
    std::string GetClass() const override { return "HorizontalLayout"; }
};

// A line of text.
class CLabelUI : public CControlUI {
public:
    CLabelUI();
    std::string GetClass() const override { return "Label"; }
    void SetText(const std::string& text) override;
    bool SetAttribute(const std::string& name, const std::string& value) override;
};

// Text that may wrap over several lines.
class CTextUI : public CLabelUI {
public:
    CTextUI();
    std::string GetClass() const override { return "Text"; }
};

// A push button painted from colours or from image states; sends "click".
class CButtonUI : public CControlUI {
public:
    CButtonUI();
    std::string GetClass() const override { return "Button"; }
    void SetText(const std::string& text) override;
    bool SetAttribute(const std::string& name, const std::string& value) override;
    void Activate() override;

    // The current image attribute values ("normalimage", "hotimage", "pushedimage",
    // "disabledimage"); empty when unset.
    std::string GetImageAttribute(const std::string& name) const;

protected:
    void ApplyLook() override;
};

// A one-line text edit; "password" hides what is typed.
class CEditUI : public CControlUI {
public:
    CEditUI();
    std::string GetClass() const override { return "Edit"; }
    std::string GetText() const override;
    void SetText(const std::string& text) override;
    bool SetAttribute(const std::string& name, const std::string& value) override;
    bool IsPasswordMode() const;
    bool IsReadOnly() const;

protected:
    void ApplyLook() override;
};
