#pragma once
// What assistive technology is told about a skinned window, without any toolkit: the role of
// each control and the changes a screen reader has to hear about. The GTK backend maps these
// onto ATK (framework/accessible_gtk.cpp), building its objects only once an assistive tool
// asks; until then no observer is set and every report is a pointer test.
#include <string_view>

class SkinControl;

namespace framework {

// The kind of object a control is to a screen reader. None: not exposed (layouts, pictures
// without a name).
enum class AccessibleRole { None, PushButton, Link, CheckBox, Label, EditableText, ProgressBar };

// A change to a control that assistive technology is told about.
enum class AccessibleChange {
    Focus,    // the control gained or lost the keyboard focus
    State,    // checked, enabled or the default button changed
    Text,     // the text (or the name made from it) changed
    Caret,    // an edit box's caret or selection moved
    Value,    // a progress value changed
    Tree,     // controls were shown or hidden (a page switch)
    Removed,  // the control is being deleted
};

class AccessibleObserver {
public:
    virtual ~AccessibleObserver() = default;
    virtual void ControlChanged(SkinControl* control, AccessibleChange change) = 0;
};

// "pushbutton", "link", "checkbox", "label", "text", "progressbar", "none" (any case).
bool ParseAccessibleRole(const std::wstring_view& text, AccessibleRole& role);

}  // namespace framework
