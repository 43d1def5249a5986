// The skinned windows' controls through ATK, GTK's accessibility interface. The GTK backend's
// windows are of a GtkWindow subclass whose accessible (made by GTK only when an assistive tool
// asks for it) lists the shown controls of the window as its children, in reading order, and
// keeps one ATK object per control it was asked about. It registers itself as the manager's
// accessibility observer and turns the changes the controls report into ATK events; without an
// assistive tool none of this exists.
#include "framework/accessible_gtk.h"

#include <atk/atk.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/controls.h"
#include "framework/edit.h"
#include "framework/parse.h"
#include "framework/window.h"

using namespace framework;

namespace {

// Key under which NewAccessibleWindow stores the SkinWindowBase on the widget, read back when the
// window's accessible is initialized.
constexpr const char* kSkinWindowKey = "scrivex-skin-window";

class Bridge;

// What a control's ATK object knows: the control (nullptr once it is gone) and its window's
// bridge, plus the last reported text and states (events carry differences only).
struct Item {
    SkinControl* control = nullptr;
    Bridge* bridge = nullptr;
    std::string name, text;
    // Kept in StatesOf order; ReportStates compares the new list with it and sends only the states
    // that flipped.
    std::vector<AtkStateType> states;
};

// --- The control's ATK object types --------------------------------------------------------

struct ScxAccessible {
    // The ATK parent comes first, so an instance pointer is also an AtkObject pointer for the
    // casts below.
    AtkObject parent;
    // Created in scx_accessible_init and deleted in finalize, so it lives as long as the ATK
    // object, not the control.
    Item* item;
};
struct ScxAccessibleClass {
    AtkObjectClass parent_class;
};

// An unchecked cast, valid only for scx_accessible and its subtypes, which share this layout.
Item* ItemOf(gpointer object) {
    return reinterpret_cast<ScxAccessible*>(object)->item;
}
SkinControl* ControlOf(gpointer object) {
    Item* item = ItemOf(object);
    return item ? item->control : nullptr;
}

// Every string handed to ATK here is UTF-8 made from the controls' wide text.
std::string Utf8(const std::wstring& text) {
    return ToUtf8(text);
}

// The text an ATK text interface reads: an edit box's text as typed, a label's display text.
std::wstring TextOf(SkinControl* control) {
    if (!control) return {};
    // Edit boxes give their contents; every other role, labels included, gives the accessible
    // name.
    if (control->GetAccessibleRole() == AccessibleRole::EditableText) return control->GetText();
    return control->GetAccessibleName();
}

}  // namespace

// Declared ahead because the type definitions below name these interface initialisers before their
// bodies.
static void scx_accessible_component_init(AtkComponentIface* iface);
static void scx_accessible_action_init(AtkActionIface* iface);
static void scx_accessible_text_init(AtkTextIface* iface);
static void scx_accessible_editable_init(AtkEditableTextIface* iface);
static void scx_accessible_value_init(AtkValueIface* iface);

// The base type gives each control object AtkComponent (extents and focus); the subtypes below add
// one interface each, two for edit boxes.
G_DEFINE_TYPE_WITH_CODE(ScxAccessible, scx_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, scx_accessible_component_init))

// Buttons, links and check boxes: an action. Labels: text. Edit boxes: editable text.
// Progress bars: a value.
using ScxButtonAccessible = ScxAccessible;
using ScxButtonAccessibleClass = ScxAccessibleClass;
using ScxLabelAccessible = ScxAccessible;
using ScxLabelAccessibleClass = ScxAccessibleClass;
using ScxEditAccessible = ScxAccessible;
using ScxEditAccessibleClass = ScxAccessibleClass;
using ScxProgressAccessible = ScxAccessible;
using ScxProgressAccessibleClass = ScxAccessibleClass;
// The subtypes reuse the base instance and class structs through the aliases, so ItemOf works on
// all of them.
G_DEFINE_TYPE_WITH_CODE(ScxButtonAccessible, scx_button_accessible, scx_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, scx_accessible_action_init))
G_DEFINE_TYPE_WITH_CODE(ScxLabelAccessible, scx_label_accessible, scx_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, scx_accessible_text_init))
G_DEFINE_TYPE_WITH_CODE(ScxEditAccessible, scx_edit_accessible, scx_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, scx_accessible_text_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, scx_accessible_editable_init))
G_DEFINE_TYPE_WITH_CODE(ScxProgressAccessible, scx_progress_accessible, scx_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, scx_accessible_value_init))

static void scx_button_accessible_class_init(ScxAccessibleClass*) {}
// Empty: the base type's init has already made the Item and its class_init has set the vfuncs.
static void scx_button_accessible_init(ScxAccessible*) {}
static void scx_label_accessible_class_init(ScxAccessibleClass*) {}
static void scx_label_accessible_init(ScxAccessible*) {}
static void scx_edit_accessible_class_init(ScxAccessibleClass*) {}
static void scx_edit_accessible_init(ScxAccessible*) {}
static void scx_progress_accessible_class_init(ScxAccessibleClass*) {}
static void scx_progress_accessible_init(ScxAccessible*) {}

// --- The window's accessible ---------------------------------------------------------------

struct ScxWindowAccessible {
    GtkWindowAccessible parent;
    // Set in initialize only when the widget carries a skin window; while it is nullptr the window
    // reports no children and the frame role.
    Bridge* bridge;
};
struct ScxWindowAccessibleClass {
    GtkWindowAccessibleClass parent_class;
};
G_DEFINE_TYPE(ScxWindowAccessible, scx_window_accessible, GTK_TYPE_WINDOW_ACCESSIBLE)

struct ScxWindow {
    GtkWindow parent;
};
struct ScxWindowClass {
    GtkWindowClass parent_class;
};
G_DEFINE_TYPE(ScxWindow, scx_window, GTK_TYPE_WINDOW)

namespace {
constexpr const char* kBeforeMapFnKey = "scx-before-map-fn";
constexpr const char* kBeforeMapDataKey = "scx-before-map-data";
}  // namespace

static void scx_window_map(GtkWidget* widget) {
    auto fn = reinterpret_cast<void (*)(void*)>(g_object_get_data(G_OBJECT(widget), kBeforeMapFnKey));
    if (fn) fn(g_object_get_data(G_OBJECT(widget), kBeforeMapDataKey));
    // The hook runs before the parent's map, so whatever it sets is in place when the window is
    // shown.
    GTK_WIDGET_CLASS(scx_window_parent_class)->map(widget);
}

static void scx_window_class_init(ScxWindowClass* klass) {
    // GTK creates an accessible of this type when the widget's accessible is first requested, with
    // the widget as initialize data.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), scx_window_accessible_get_type());
    GTK_WIDGET_CLASS(klass)->map = scx_window_map;
}
static void scx_window_init(ScxWindow*) {}

namespace {

// The ATK side of one window: the window's accessible, the objects made for its controls, and
// the children list last reported.
class Bridge : public AccessibleObserver {
public:
    // Becomes the observer at once; the first children list is taken as already known, so no add
    // events are sent for it.
    Bridge(AtkObject* window, SkinWindowBase* skin) : window_(window), skin_(skin) {
        skin_->GetManager().SetAccessibleObserver(this);
        children_ = skin_->GetManager().AccessibleControls();
    }
    // Covers an accessible finalized without the window's destroy signal having run Detach.
    ~Bridge() override { Detach(); }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The window goes: every control object becomes defunct.
    void Detach() {
        // Detach can run twice, on destroy and again at finalize; the second call finds skin_
        // null.
        if (!skin_) return;
        skin_->GetManager().SetAccessibleObserver(nullptr);
        skin_ = nullptr;
        // Each object is marked defunct and the bridge's reference is dropped; a tool still
        // holding one sees a dead object with no control behind it.
        for (auto& [control, object] : objects_) Forget(object);
        objects_.clear();
        children_.clear();
    }

    SkinWindowBase* Skin() const { return skin_; }
    int Count() const { return static_cast<int>(children_.size()); }
    // -1 for a control not in the list, which ATK reads as no index in the parent.
    int IndexOf(SkinControl* control) const {
        auto it = std::find(children_.begin(), children_.end(), control);
        return it == children_.end() ? -1 : static_cast<int>(it - children_.begin());
    }
    AtkObject* Child(int index) {
        if (index < 0 || index >= Count()) return nullptr;
        return For(children_[static_cast<size_t>(index)]);
    }

    // The control's object, made when first asked for (owned by the bridge).
    AtkObject* For(SkinControl* control) {
        auto it = objects_.find(control);
        if (it != objects_.end()) return it->second;
        // A None control still gets an object, of the base type with only AtkComponent.
        GType type = scx_accessible_get_type();
        switch (control->GetAccessibleRole()) {
            case AccessibleRole::PushButton:
            case AccessibleRole::Link:
            case AccessibleRole::CheckBox:
                type = scx_button_accessible_get_type();
                break;
            case AccessibleRole::Label:
                type = scx_label_accessible_get_type();
                break;
            case AccessibleRole::EditableText:
                type = scx_edit_accessible_get_type();
                break;
            case AccessibleRole::ProgressBar:
                type = scx_progress_accessible_get_type();
                break;
            case AccessibleRole::None:
                break;
        }
        // g_object_new runs scx_accessible_init, which supplies the Item filled in below.
        auto* object = static_cast<AtkObject*>(g_object_new(type, nullptr));
        Item* item = ItemOf(object);
        item->control = control;
        item->bridge = this;
        item->name = Utf8(control->GetAccessibleName());
        item->text = Utf8(TextOf(control));
        // The first name, text and states are recorded now, so the first change has something to
        // compare with.
        item->states = StatesOf(control);
        atk_object_initialize(object, control);
        atk_object_set_parent(object, window_);
        // The map keeps the reference g_object_new returned; Forget drops it.
        objects_[control] = object;
        return object;
    }

    std::vector<AtkStateType> StatesOf(SkinControl* control) const;

    // The caption label's text (a dialog's name) and the other labels' texts (its message).
    std::string CaptionText() const;
    std::string MessageText() const;

    void ControlChanged(SkinControl* control, AccessibleChange change) override;

private:
    static void Forget(AtkObject* object) {
        Item* item = ItemOf(object);
        item->control = nullptr;
        item->bridge = nullptr;
        atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
        g_object_unref(object);
    }
    void Refresh();
    void ReportStates(SkinControl* control);
    void ReportText(SkinControl* control);

    AtkObject* window_;
    SkinWindowBase* skin_;
    std::map<SkinControl*, AtkObject*> objects_;
    std::vector<SkinControl*> children_;
};

std::vector<AtkStateType> Bridge::StatesOf(SkinControl* control) const {
    std::vector<AtkStateType> states;
    // Without a window or a control, the only state is DEFUNCT.
    if (!skin_ || !control) return {ATK_STATE_DEFUNCT};
    const AccessibleRole role = control->GetAccessibleRole();
    if (control->IsEnabled()) states.insert(states.end(), {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE});
    if (SkinManager::IsControlShown(control))
        states.insert(states.end(), {ATK_STATE_VISIBLE, ATK_STATE_SHOWING});
    if (control->IsFocusable()) states.push_back(ATK_STATE_FOCUSABLE);
    if (control->IsFocused()) states.push_back(ATK_STATE_FOCUSED);
    if (role == AccessibleRole::CheckBox) {
        states.push_back(ATK_STATE_CHECKABLE);
        // Checked comes from SkinOption's selection; a check-box role on any other class is
        // checkable but never checked.
        if (auto* option = dynamic_cast<SkinOption*>(control); option && option->IsSelected())
            states.push_back(ATK_STATE_CHECKED);
    }
    if (role == AccessibleRole::EditableText) {
        states.push_back(ATK_STATE_SINGLE_LINE);
        // A disabled edit box stays single-line but loses EDITABLE.
        if (control->IsEnabled()) states.push_back(ATK_STATE_EDITABLE);
    }
    // A label whose text style lacks kDtSingleLine is reported as multi-line.
    if (role == AccessibleRole::Label && (control->GetTextStyle() & kDtSingleLine) == 0)
        states.push_back(ATK_STATE_MULTI_LINE);
    if (skin_->GetManager().GetDefaultButton() == control) states.push_back(ATK_STATE_DEFAULT);
    return states;
}

// A caption with bottom 0 or less holds nothing; with bottom 30, a label ending at 28 is in it and
// one ending at 45 is not.
bool InCaption(SkinWindowBase* skin, SkinControl* control) {
    const Rect& caption = skin->GetSkinInfo().caption;
    return caption.bottom > 0 && control->GetPos().bottom <= caption.bottom;
}

std::string Bridge::CaptionText() const {
    if (!skin_) return {};
    // The first caption label in reading order names the dialog.
    for (SkinControl* c : children_)
        if (c->GetAccessibleRole() == AccessibleRole::Label && InCaption(skin_, c))
            return Utf8(c->GetAccessibleName());
    return {};
}

std::string Bridge::MessageText() const {
    std::string message;
    if (!skin_) return message;
    for (SkinControl* c : children_) {
        if (c->GetAccessibleRole() != AccessibleRole::Label || InCaption(skin_, c)) continue;
        // Labels outside the caption are joined in reading order, one per line.
        if (!message.empty()) message += "\n";
        message += Utf8(c->GetAccessibleName());
    }
    return message;
}

// The children list against what was last reported: removals, then additions.
void Bridge::Refresh() {
    std::vector<SkinControl*> now = skin_->GetManager().AccessibleControls();
    if (now == children_) return;
    std::vector<SkinControl*> old = std::move(children_);
    children_ = std::move(now);
    // Removals run from the end, so each index is still right as the tool shrinks its list: old[3]
    // goes before old[1].
    for (size_t i = old.size(); i-- > 0;) {
        if (std::find(children_.begin(), children_.end(), old[i]) != children_.end()) continue;
        auto it = objects_.find(old[i]);
        // Controls never asked for have no object and need no event.
        if (it == objects_.end()) continue;
        // States are refreshed before the remove event, e.g. a hidden control loses VISIBLE and
        // SHOWING first.
        ReportStates(old[i]);
        g_signal_emit_by_name(window_, "children-changed::remove", static_cast<guint>(i), it->second);
    }
    // Additions run forward with indices in the new list; each object is made if needed before its
    // event.
    for (size_t i = 0; i < children_.size(); ++i) {
        if (std::find(old.begin(), old.end(), children_[i]) != old.end()) continue;
        AtkObject* object = For(children_[i]);
        g_signal_emit_by_name(window_, "children-changed::add", static_cast<guint>(i), object);
        ReportStates(children_[i]);
    }
}

void Bridge::ReportStates(SkinControl* control) {
    auto it = objects_.find(control);
    if (it == objects_.end()) return;
    Item* item = ItemOf(it->second);
    std::vector<AtkStateType> now = StatesOf(control);
    // The stored list is replaced before any event is sent, so a handler that reads states back
    // sees the new ones.
    std::vector<AtkStateType> old = std::move(item->states);
    item->states = now;
    // The default button is read with the state set; AT-SPI has no event for it.
    for (AtkStateType s : old)
        if (s != ATK_STATE_DEFAULT && std::find(now.begin(), now.end(), s) == now.end())
            atk_object_notify_state_change(it->second, s, FALSE);
    // Example: old {ENABLED, SENSITIVE, FOCUSABLE}, and the new list adds FOCUSED: one TRUE event,
    // then the focus tracker.
    for (AtkStateType s : now) {
        if (s == ATK_STATE_DEFAULT || std::find(old.begin(), old.end(), s) != old.end()) continue;
        atk_object_notify_state_change(it->second, s, TRUE);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        // Screen readers follow the focus through the focus tracker as well.
        if (s == ATK_STATE_FOCUSED) atk_focus_tracker_notify(it->second);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

void Bridge::ReportText(SkinControl* control) {
    auto it = objects_.find(control);
    if (it == objects_.end()) return;
    AtkObject* object = it->second;
    Item* item = ItemOf(object);
    const std::string name = Utf8(control->GetAccessibleName()), text = Utf8(TextOf(control));
    if (name != item->name) {
        item->name = name;
        // Tools learn of a new name through the accessible-name property notification.
        g_object_notify(G_OBJECT(object), "accessible-name");
    }
    // Only objects with AtkText, meaning labels and edit boxes, get text events; the others just
    // keep the new text.
    if (text != item->text && ATK_IS_TEXT(object)) {
        // Only the part that changed is reported (typing one character is one insert), as the
        // common beginning and end of the old and the new text are left out.
        const std::wstring before = FromUtf8(std::exchange(item->text, text)), after = TextOf(control);
        // Offsets are counted in wide characters, not UTF-8 bytes. Example: "cat" to "cart" gives
        // head 2 and tail 1, so "r" is inserted at 2.
        size_t head = 0;
        while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
        size_t tail = 0;
        // tail is bounded by what is left after head in both strings, so the common parts never
        // overlap: "aa" to "aaa" gives head 2, tail 0, insert "a".
        while (tail < before.size() - head && tail < after.size() - head &&
               before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
            ++tail;
        const std::wstring removed = before.substr(head, before.size() - head - tail);
        const std::wstring inserted = after.substr(head, after.size() - head - tail);
        // A replacement sends the remove before the insert, both at head: "cat" to "cot" removes
        // "a" at 1, then inserts "o" at 1.
        if (!removed.empty())
            g_signal_emit_by_name(object, "text-remove", static_cast<gint>(head),
                                  static_cast<gint>(removed.size()), Utf8(removed).c_str());
        if (!inserted.empty())
            g_signal_emit_by_name(object, "text-insert", static_cast<gint>(head),
                                  static_cast<gint>(inserted.size()), Utf8(inserted).c_str());
    }
    // Also stores the text for objects without AtkText.
    item->text = text;
}

void Bridge::ControlChanged(SkinControl* control, AccessibleChange change) {
    // After Detach every report is ignored.
    if (!skin_) return;
    switch (change) {
        case AccessibleChange::Removed: {
            auto it = objects_.find(control);
            if (it != objects_.end()) {
                Forget(it->second);
                objects_.erase(it);
            }
            // No children-changed event is sent here; the object, if any, has already been marked
            // defunct.
            std::erase(children_, control);
            return;
        }
        case AccessibleChange::Tree:
            Refresh();
            // After a tree change every known object's states are recomputed, since showing or
            // hiding also changes controls that stayed in the list.
            for (auto& [c, object] : objects_) ReportStates(c);
            return;
        case AccessibleChange::Focus:
        case AccessibleChange::State:
            ReportStates(control);
            return;
        case AccessibleChange::Text:
            ReportText(control);
            Refresh();  // a label that gets its first words is read from now on
            return;
        case AccessibleChange::Caret:
            // Only edit boxes with an object: the caret is reported, and a selection change with
            // it, since a caret move can change the selection.
            if (auto it = objects_.find(control); it != objects_.end() && control->GetInterface(L"Edit")) {
                auto* edit = static_cast<SkinEdit*>(control->GetInterface(L"Edit"));
                g_signal_emit_by_name(it->second, "text-caret-moved", static_cast<gint>(edit->GetCaret()));
                g_signal_emit_by_name(it->second, "text-selection-changed");
            }
            return;
        case AccessibleChange::Value:
            if (auto it = objects_.find(control); it != objects_.end()) {
                // value-changed carries the value and its text, e.g. 42 and "42%"; the property
                // notification is for tools that read accessible-value.
                auto* progress = static_cast<SkinProgress*>(control->GetInterface(L"Progress"));
                const double value = progress ? progress->GetValue() : 0;
                const std::string text = std::to_string(static_cast<int>(value)) + "%";
                g_signal_emit_by_name(it->second, "value-changed", value, text.c_str());
                g_object_notify(G_OBJECT(it->second), "accessible-value");
            }
            return;
    }
}

AtkRole MapRole(AccessibleRole role) {
    switch (role) {
        case AccessibleRole::PushButton:
            return ATK_ROLE_PUSH_BUTTON;
        case AccessibleRole::Link:
            return ATK_ROLE_LINK;
        case AccessibleRole::CheckBox:
            return ATK_ROLE_CHECK_BOX;
        case AccessibleRole::Label:
            return ATK_ROLE_LABEL;
        case AccessibleRole::EditableText:
            return ATK_ROLE_ENTRY;
        case AccessibleRole::ProgressBar:
            return ATK_ROLE_PROGRESS_BAR;
        case AccessibleRole::None:
            break;
    }
    // Reached for controls of role None, which still get objects from For.
    return ATK_ROLE_UNKNOWN;
}

// An unchecked cast, valid only for the scx window accessible.
Bridge* WindowBridge(AtkObject* object) {
    return reinterpret_cast<ScxWindowAccessible*>(object)->bridge;
}

// Activates a control later, on the window's loop: an assistive tool waits for the action's
// answer, and a click may open a dialog with a loop of its own.
gboolean ActivateLater(gpointer data) {
    auto* object = static_cast<AtkObject*>(data);
    // The control may be gone when the idle source runs; ControlOf is then nullptr and nothing
    // happens.
    if (SkinControl* control = ControlOf(object)) {
        control->Activate();
    }
    // Runs once per do_action.
    return G_SOURCE_REMOVE;
}

}  // namespace

// --- Control objects: AtkObject ----------------------------------------------------------

static const gchar* scx_accessible_get_name(AtkObject* object) {
    Item* item = ItemOf(object);
    // Recomputed on each call while the control exists and kept in the Item so the returned
    // pointer stays valid; a forgotten object answers its last name.
    if (item->control) item->name = Utf8(item->control->GetAccessibleName());
    return item->name.c_str();
}

static AtkRole scx_accessible_get_role(AtkObject* object) {
    SkinControl* control = ControlOf(object);
    // A forgotten object reports ATK_ROLE_INVALID.
    return control ? MapRole(control->GetAccessibleRole()) : ATK_ROLE_INVALID;
}

static AtkStateSet* scx_accessible_ref_state_set(AtkObject* object) {
    AtkStateSet* set = atk_state_set_new();
    Item* item = ItemOf(object);
    if (!item->control || !item->bridge) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    // States are computed afresh here, not read from the copy kept for change reports.
    for (AtkStateType s : item->bridge->StatesOf(item->control)) atk_state_set_add_state(set, s);
    return set;
}

static gint scx_accessible_get_index_in_parent(AtkObject* object) {
    Item* item = ItemOf(object);
    return item->bridge && item->control ? item->bridge->IndexOf(item->control) : -1;
}

static void scx_accessible_finalize(GObject* object) {
    // Frees the Item with the object; the control it pointed to is not owned.
    delete ItemOf(object);
    G_OBJECT_CLASS(scx_accessible_parent_class)->finalize(object);
}

static void scx_accessible_class_init(ScxAccessibleClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = scx_accessible_get_name;
    atk->get_role = scx_accessible_get_role;
    atk->ref_state_set = scx_accessible_ref_state_set;
    atk->get_index_in_parent = scx_accessible_get_index_in_parent;
    G_OBJECT_CLASS(klass)->finalize = scx_accessible_finalize;
}

static void scx_accessible_init(ScxAccessible* self) {
    self->item = new Item();
}

// --- AtkComponent: the control's rectangle -------------------------------------------------

static void scx_accessible_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                                       AtkCoordType coords) {
    *x = *y = *width = *height = 0;
    // Zeroed first, so each early return reports an empty rectangle.
    Item* item = ItemOf(component);
    if (!item->control || !item->bridge || !item->bridge->Skin()) return;
    // Layout is brought up to date before positions are read.
    item->bridge->Skin()->GetManager().EnsureLayout();
    const Rect r = item->control->GetPos();
    *x = r.left;
    *y = r.top;
    *width = r.Width();
    *height = r.Height();
    if (coords != ATK_XY_SCREEN) return;
    auto* widget = static_cast<GtkWidget*>(item->bridge->Skin()->GetHWND());
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    gint ox = 0, oy = 0;
    // Screen coordinates add the GdkWindow's origin; with no window the offset stays 0, the same
    // as window coordinates.
    if (window) gdk_window_get_origin(window, &ox, &oy);
    *x += ox;
    *y += oy;
}

static gboolean scx_accessible_grab_focus(AtkComponent* component) {
    SkinControl* control = ControlOf(component);
    // Only enabled, focusable controls take the focus.
    if (!control || !control->IsFocusable() || !control->IsEnabled()) return FALSE;
    control->SetFocus();
    // Answers whether the focus really moved.
    return control->IsFocused();
}

static void scx_accessible_component_init(AtkComponentIface* iface) {
    iface->get_extents = scx_accessible_get_extents;
    iface->grab_focus = scx_accessible_grab_focus;
}

// --- AtkAction: "click" ------------------------------------------------------------------

static gint scx_action_get_n_actions(AtkAction*) {
    return 1;
}
static const gchar* scx_action_get_name(AtkAction*, gint i) {
    return i == 0 ? "click" : nullptr;
}
static gboolean scx_action_do_action(AtkAction* action, gint i) {
    SkinControl* control = ControlOf(action);
    // Disabled or hidden controls refuse the click, as does any index but 0.
    if (i != 0 || !control || !control->IsEnabled() || !SkinManager::IsControlShown(control)) return FALSE;
    // The idle source holds its own reference, released with g_object_unref when it is removed, so
    // ActivateLater gets a live object.
    g_idle_add_full(G_PRIORITY_DEFAULT, ActivateLater, g_object_ref(action), g_object_unref);
    return TRUE;
}
static void scx_accessible_action_init(AtkActionIface* iface) {
    iface->get_n_actions = scx_action_get_n_actions;
    iface->get_name = scx_action_get_name;
    iface->do_action = scx_action_do_action;
}

// --- AtkText: labels and edit boxes --------------------------------------------------------

namespace {

std::wstring TextOfObject(gpointer object) {
    return TextOf(ControlOf(object));
}

// end -1 or past the length means the end, and start is clamped into [0, end]: "hello" with (3,
// -1) gives "lo", and (4, 2) gives "". The copy is g_strdup'ed for the caller.
gchar* Slice(const std::wstring& text, gint start, gint end) {
    const gint length = static_cast<gint>(text.size());
    if (end < 0 || end > length) end = length;
    start = std::clamp(start, 0, end);
    return g_strdup(
        ToUtf8(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start))).c_str());
}

// nullptr for controls without the Edit interface, such as labels, so caret and selection calls
// answer 0 or FALSE for them.
SkinEdit* EditOf(gpointer object) {
    SkinControl* control = ControlOf(object);
    return control ? static_cast<SkinEdit*>(control->GetInterface(L"Edit")) : nullptr;
}

}  // namespace

static gchar* scx_text_get_text(AtkText* text, gint start, gint end) {
    return Slice(TextOfObject(text), start, end);
}
static gint scx_text_get_character_count(AtkText* text) {
    // Counted in wide characters, matching the offsets used by the other text calls.
    return static_cast<gint>(TextOfObject(text).size());
}
static gunichar scx_text_get_character_at_offset(AtkText* text, gint offset) {
    const std::wstring s = TextOfObject(text);
    // 0 for an offset outside the text.
    return offset >= 0 && offset < static_cast<gint>(s.size())
               ? static_cast<gunichar>(s[static_cast<size_t>(offset)])
               : 0;
}
// Every text here is one line: a character, or the whole text for any larger unit.
static gchar* scx_text_get_string_at_offset(AtkText* text, gint offset, AtkTextGranularity granularity,
                                            gint* start, gint* end) {
    const std::wstring s = TextOfObject(text);
    const gint length = static_cast<gint>(s.size());
    // Example: "hi" at offset 5 gives start 2 and end 2, an empty string.
    if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
        *start = std::clamp(offset, 0, length);
        *end = std::min(*start + 1, length);
    } else {
        *start = 0;
        *end = length;
    }
    return Slice(s, *start, *end);
}
static gint scx_text_get_caret_offset(AtkText* text) {
    SkinEdit* edit = EditOf(text);
    return edit ? static_cast<gint>(edit->GetCaret()) : 0;
}
static gboolean scx_text_set_caret_offset(AtkText* text, gint offset) {
    SkinEdit* edit = EditOf(text);
    // Negative offsets are refused; larger ones go to SetCaret as they are.
    if (!edit || offset < 0) return FALSE;
    edit->SetCaret(static_cast<size_t>(offset));
    return TRUE;
}
static gint scx_text_get_n_selections(AtkText* text) {
    SkinEdit* edit = EditOf(text);
    if (!edit) return 0;
    auto [start, end] = edit->GetSelection();
    // At most one selection: 1 when start and end differ.
    return start != end ? 1 : 0;
}
static gchar* scx_text_get_selection(AtkText* text, gint n, gint* start, gint* end) {
    *start = *end = 0;
    SkinEdit* edit = EditOf(text);
    if (!edit || n != 0) return nullptr;
    auto [s, e] = edit->GetSelection();
    if (s == e) return nullptr;
    *start = static_cast<gint>(s);
    *end = static_cast<gint>(e);
    // Read from the edit's own text, the same text TextOf gives for edit boxes.
    return Slice(edit->GetText(), *start, *end);
}
static gboolean scx_text_set_selection(AtkText* text, gint n, gint start, gint end) {
    SkinEdit* edit = EditOf(text);
    if (!edit || n != 0 || start < 0 || end < 0) return FALSE;
    edit->SetSelection(static_cast<size_t>(start), static_cast<size_t>(end));
    return TRUE;
}
static gboolean scx_text_add_selection(AtkText* text, gint start, gint end) {
    // Accepted only when nothing is selected yet; a second selection is refused.
    return scx_text_get_n_selections(text) == 0 && scx_text_set_selection(text, 0, start, end);
}
static gboolean scx_text_remove_selection(AtkText* text, gint n) {
    SkinEdit* edit = EditOf(text);
    if (!edit || n != 0) return FALSE;
    edit->SetCaret(edit->GetCaret());
    return TRUE;
}
static void scx_accessible_text_init(AtkTextIface* iface) {
    iface->get_text = scx_text_get_text;
    iface->get_character_count = scx_text_get_character_count;
    iface->get_character_at_offset = scx_text_get_character_at_offset;
    iface->get_string_at_offset = scx_text_get_string_at_offset;
    iface->get_caret_offset = scx_text_get_caret_offset;
    iface->set_caret_offset = scx_text_set_caret_offset;
    iface->get_n_selections = scx_text_get_n_selections;
    iface->get_selection = scx_text_get_selection;
    iface->set_selection = scx_text_set_selection;
    iface->add_selection = scx_text_add_selection;
    iface->remove_selection = scx_text_remove_selection;
}

// --- AtkEditableText: the edit box -------------------------------------------------------

static void scx_editable_set_text_contents(AtkEditableText* text, const gchar* contents) {
    // Ignored for a disabled edit box; a null string clears the text.
    if (SkinEdit* edit = EditOf(text); edit && edit->IsEnabled())
        edit->SetText(FromUtf8(contents ? contents : ""));
}
static void scx_editable_insert_text(AtkEditableText* text, const gchar* string, gint length,
                                     gint* position) {
    SkinEdit* edit = EditOf(text);
    if (!edit || !edit->IsEnabled() || !string || !position) return;
    const std::string bytes =
        length < 0 ? std::string(string) : std::string(string, static_cast<size_t>(length));
    // Example: *position 99 in "abc" inserts at 3; the position advances by how much the text
    // grew, not by the input's length, so inserting "xy" gives 5.
    const size_t at = std::min(static_cast<size_t>(std::max(0, *position)), edit->GetText().size());
    const size_t before = edit->GetText().size();
    edit->ReplaceRange(at, at, FromUtf8(bytes));
    *position = static_cast<gint>(at + edit->GetText().size() - before);
}
static void scx_editable_delete_text(AtkEditableText* text, gint start, gint end) {
    SkinEdit* edit = EditOf(text);
    if (!edit || !edit->IsEnabled() || start < 0) return;
    // A negative end deletes to the end of the text; a negative start is refused.
    edit->ReplaceRange(static_cast<size_t>(start),
                       end < 0 ? edit->GetText().size() : static_cast<size_t>(end), std::wstring());
}
static void scx_accessible_editable_init(AtkEditableTextIface* iface) {
    iface->set_text_contents = scx_editable_set_text_contents;
    iface->insert_text = scx_editable_insert_text;
    iface->delete_text = scx_editable_delete_text;
}

// --- AtkValue: the progress bar ----------------------------------------------------------

static void scx_value_get_value_and_text(AtkValue* value, gdouble* current, gchar** text) {
    SkinControl* control = ControlOf(value);
    auto* progress = control ? static_cast<SkinProgress*>(control->GetInterface(L"Progress")) : nullptr;
    // The value is taken as an int, so the text is a whole percent.
    const int v = progress ? progress->GetValue() : 0;
    if (current) *current = v;
    if (text) *text = g_strdup_printf("%d%%", v);
}
static AtkRange* scx_value_get_range(AtkValue*) {
    // The range is fixed at 0 to 100, matching the minimum and maximum below.
    return atk_range_new(0, 100, nullptr);
}
static void scx_value_get_current_value(AtkValue* value, GValue* out) {
    gdouble v = 0;
    scx_value_get_value_and_text(value, &v, nullptr);
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, v);
}
static void scx_value_get_minimum_value(AtkValue*, GValue* out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, 0);
}
static void scx_value_get_maximum_value(AtkValue*, GValue* out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, 100);
}
static void scx_accessible_value_init(AtkValueIface* iface) {
    // The older getters are set as well, for tools that still call them.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    iface->get_current_value = scx_value_get_current_value;
    iface->get_minimum_value = scx_value_get_minimum_value;
    iface->get_maximum_value = scx_value_get_maximum_value;
    G_GNUC_END_IGNORE_DEPRECATIONS
    iface->get_value_and_text = scx_value_get_value_and_text;
    iface->get_range = scx_value_get_range;
}

// --- The window's accessible: children, role, name, description ----------------------------

static void scx_window_accessible_detach(GtkWidget*, gpointer data) {
    // The window's destroy makes every control object defunct before the widget goes.
    if (Bridge* bridge = WindowBridge(static_cast<AtkObject*>(data))) bridge->Detach();
}

static void scx_window_accessible_initialize(AtkObject* object, gpointer data) {
    // GTK's window accessible is set up first; the bridge is then added on top of it.
    ATK_OBJECT_CLASS(scx_window_accessible_parent_class)->initialize(object, data);
    auto* skin = static_cast<SkinWindowBase*>(g_object_get_data(G_OBJECT(data), kSkinWindowKey));
    // A window made without NewAccessibleWindow's key keeps no bridge.
    if (!skin) return;
    // Owned by the accessible and deleted in its finalize.
    reinterpret_cast<ScxWindowAccessible*>(object)->bridge = new Bridge(object, skin);
    // Connected with the accessible as the object, so the handler is disconnected once the
    // accessible is finalized.
    g_signal_connect_object(data, "destroy", G_CALLBACK(scx_window_accessible_detach), object,
                            static_cast<GConnectFlags>(0));
}

static gint scx_window_accessible_get_n_children(AtkObject* object) {
    Bridge* bridge = WindowBridge(object);
    return bridge ? bridge->Count() : 0;
}

static AtkObject* scx_window_accessible_ref_child(AtkObject* object, gint index) {
    Bridge* bridge = WindowBridge(object);
    AtkObject* child = bridge ? bridge->Child(index) : nullptr;
    // The bridge keeps its own reference; the caller gets a new one, as ref_child requires.
    return child ? static_cast<AtkObject*>(g_object_ref(child)) : nullptr;
}

namespace {

// The skin's "accessiblerole" on Window: "dialog" or "alert" (a message box); else a frame.
AtkRole WindowRole(SkinWindowBase* skin) {
    // Read from the skin's Window attributes; any other value, or none, gives a frame.
    const std::wstring role = skin ? skin->GetSkinInfo().Attribute(L"accessiblerole") : std::wstring();
    if (EqualsNoCase(role, L"alert")) return ATK_ROLE_ALERT;
    if (EqualsNoCase(role, L"dialog")) return ATK_ROLE_DIALOG;
    return ATK_ROLE_FRAME;
}

}  // namespace

static AtkRole scx_window_accessible_get_role(AtkObject* object) {
    Bridge* bridge = WindowBridge(object);
    return WindowRole(bridge ? bridge->Skin() : nullptr);
}

// A dialog is named by its caption; the window keeps the string until it is asked again.
static const gchar* scx_window_accessible_get_name(AtkObject* object) {
    Bridge* bridge = WindowBridge(object);
    // Frames, and dialogs without caption text, keep GTK's own name.
    if (bridge && WindowRole(bridge->Skin()) != ATK_ROLE_FRAME) {
        std::string caption = bridge->CaptionText();
        if (!caption.empty()) {
            // Stored on the object so the returned pointer outlives the call; set_data_full frees
            // it with the object.
            auto* stored = static_cast<std::string*>(g_object_get_data(G_OBJECT(object), "scrivex-name"));
            if (!stored) {
                stored = new std::string();
                g_object_set_data_full(G_OBJECT(object), "scrivex-name", stored,
                                       [](gpointer p) { delete static_cast<std::string*>(p); });
            }
            *stored = std::move(caption);
            return stored->c_str();
        }
    }
    return ATK_OBJECT_CLASS(scx_window_accessible_parent_class)->get_name(object);
}

// A dialog's description is its message (what a screen reader reads when it opens).
static const gchar* scx_window_accessible_get_description(AtkObject* object) {
    Bridge* bridge = WindowBridge(object);
    if (bridge && WindowRole(bridge->Skin()) != ATK_ROLE_FRAME) {
        auto* stored = static_cast<std::string*>(g_object_get_data(G_OBJECT(object), "scrivex-description"));
        if (!stored) {
            stored = new std::string();
            g_object_set_data_full(G_OBJECT(object), "scrivex-description", stored,
                                   [](gpointer p) { delete static_cast<std::string*>(p); });
        }
        *stored = bridge->MessageText();
        return stored->c_str();
    }
    return ATK_OBJECT_CLASS(scx_window_accessible_parent_class)->get_description(object);
}

static AtkStateSet* scx_window_accessible_ref_state_set(AtkObject* object) {
    AtkStateSet* set = ATK_OBJECT_CLASS(scx_window_accessible_parent_class)->ref_state_set(object);
    Bridge* bridge = WindowBridge(object);
    // Dialogs and alerts add MODAL to GTK's state set.
    if (bridge && bridge->Skin() && WindowRole(bridge->Skin()) != ATK_ROLE_FRAME)
        atk_state_set_add_state(set, ATK_STATE_MODAL);
    return set;
}

static void scx_window_accessible_finalize(GObject* object) {
    // The Bridge destructor detaches, which makes every control object defunct.
    delete WindowBridge(ATK_OBJECT(object));
    G_OBJECT_CLASS(scx_window_accessible_parent_class)->finalize(object);
}

static void scx_window_accessible_class_init(ScxWindowAccessibleClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->initialize = scx_window_accessible_initialize;
    atk->get_n_children = scx_window_accessible_get_n_children;
    atk->ref_child = scx_window_accessible_ref_child;
    atk->get_role = scx_window_accessible_get_role;
    atk->get_name = scx_window_accessible_get_name;
    atk->get_description = scx_window_accessible_get_description;
    atk->ref_state_set = scx_window_accessible_ref_state_set;
    G_OBJECT_CLASS(klass)->finalize = scx_window_accessible_finalize;
}

static void scx_window_accessible_init(ScxWindowAccessible* self) {
    self->bridge = nullptr;
}

namespace framework {

void SetBeforeMap(GtkWidget* window, void (*fn)(void*), void* data) {
    // The function pointer is stored as a gpointer and cast back in scx_window_map.
    g_object_set_data(G_OBJECT(window), kBeforeMapFnKey, reinterpret_cast<gpointer>(fn));
    g_object_set_data(G_OBJECT(window), kBeforeMapDataKey, data);
}

GtkWidget* NewAccessibleWindow(SkinWindowBase* window) {
    // Created as the scx window type, so its accessible is of the type above and mapping calls the
    // hook.
    GtkWidget* widget = GTK_WIDGET(g_object_new(scx_window_get_type(), "type", GTK_WINDOW_TOPLEVEL, nullptr));
    // The pointer is not owned; the window accessible reads it at initialize.
    g_object_set_data(G_OBJECT(widget), kSkinWindowKey, window);
    return widget;
}

}  // namespace framework
