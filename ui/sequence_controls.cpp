/*
 * Animates a skin control through numbered background images. FormatFramePath turns a printf-like
 * pattern and a frame number into an image path. FrameSequence reads the sequence attributes and
 * decides which frame comes next, running forward, looping or bouncing. SequenceControl adds this
 * to labels and buttons. A manager timer with kSequenceTimerId calls StepFrame on each tick,
 * starting either from DoInit when autostart is on or from Start. Stop and the destructor kill
 * that timer.
 */
#include "ui/sequence_controls.h"

#include <cwchar>

#include "framework/manager.h"
#include "framework/parse.h"

using namespace framework;

namespace {

// The longest frame path kept; longer results are cut.
constexpr size_t kMaxFramePathChars = 259;

// "false" exactly is false; any other value is true.
bool SequenceFlag(std::wstring_view value) {
    return value != L"false";
}

}  // namespace

// Copies the pattern, turning "%%" into "%", and expands one integer conversion with the frame.
// The conversion is rebuilt from the parsed flags, width and precision and formatted by swprintf.
// Example: "frame%03d.png" with frame 7 gives "frame007.png". A second conversion, a trailing '%',
// a non-integer conversion, or a width or precision over 64 give nullopt.
std::optional<std::wstring> FormatFramePath(std::wstring_view pattern, int frame) {
    std::wstring out;
    bool converted = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        wchar_t c = pattern[i];
        if (c != L'%') {
            out += c;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == L'%') {
            out += L'%';
            ++i;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        size_t j = i + 1;
        std::wstring spec = L"%";
        // wcschr also matches the string's terminator, so the explicit check keeps a NUL in the
        // pattern from being taken as a flag.
        while (j < pattern.size() && std::wcschr(L"-+ 0#", pattern[j]) && pattern[j] != 0)
            spec += pattern[j++];
        int width = 0, precision = -1;
        while (j < pattern.size() && pattern[j] >= L'0' && pattern[j] <= L'9')
            width = width * 10 + (pattern[j++] - L'0');
        // Bounding width and precision keeps the formatted number inside the 160-character buffer
        // below.
        if (width > 64) return std::nullopt;
        if (j < pattern.size() && pattern[j] == L'.') {
            ++j;
            precision = 0;
            while (j < pattern.size() && pattern[j] >= L'0' && pattern[j] <= L'9')
                precision = precision * 10 + (pattern[j++] - L'0');
            if (precision > 64) return std::nullopt;
        }
        while (j < pattern.size() && (pattern[j] == L'h' || pattern[j] == L'l')) ++j;  // the int is an int
        if (j >= pattern.size() || !std::wcschr(L"diuxXo", pattern[j]) || converted) return std::nullopt;
        if (width) spec += std::to_wstring(width);
        if (precision >= 0) spec += L"." + std::to_wstring(precision);
        spec += pattern[j];
        wchar_t buffer[160];
        // swprintf reports a negative count on failure or when the output does not fit, and that
        // becomes nullopt.
        int n = std::swprintf(buffer, sizeof buffer / sizeof buffer[0], spec.c_str(), frame);
        if (n < 0) return std::nullopt;
        out.append(buffer, static_cast<size_t>(n));
        converted = true;
        i = j;
    }
    if (out.size() > kMaxFramePathChars) out.resize(kMaxFramePathChars);
    return out;
}

// Only "sequencebkimage" is matched case-sensitively. For an unknown name the function returns
// false, so the control passes the attribute on to its base.
bool FrameSequence::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"sequencebkimage") {
        pattern = value;
    } else if (EqualsNoCase(name, L"sequencecount")) {
        if (auto v = ParseInt(value)) count = *v;
    } else if (EqualsNoCase(name, L"sequencespan")) {
        // A span that is missing, unparsable or not positive leaves the previous span, so the
        // timer interval is never zero or negative.
        if (auto v = ParseInt(value); v && *v > 0) span = *v;
    } else if (EqualsNoCase(name, L"sequenceloop")) {
        loop = SequenceFlag(value);
    } else if (EqualsNoCase(name, L"autostart")) {
        autoStart = SequenceFlag(value);
    } else if (EqualsNoCase(name, L"sequenceround")) {
        bounce = SequenceFlag(value);
    } else {
        return false;
    }
    return true;
}

// Example with count 3: bouncing gives frames 0 1 2 1 0 1 2 …, plain looping gives 0 1 2 0 1 2 …,
// and without loop the sequence stops after 0 1 2. Bouncing without loop gives 0 1 2 1 and then
// stops.
FrameSequence::Step FrameSequence::Next() {
    if (forward && index > count - 1) {
        if (bounce) {
            forward = false;
            index = count - 2;
        } else {
            index = 0;
            if (!loop) return Step{false, 0, true};
        }
    }
    // Backward at (or, for fewer than two frames, before) the first frame: turn forward.
    if (!forward && index <= 0) {
        if (bounce) forward = true;
        index = 0;
        if (!loop) return Step{false, 0, true};
    }
    Step step{true, index, false};
    index += forward ? 1 : -1;
    return step;
}

// ---------------------------------------------------------------- label and button

template <typename Base>
SequenceControl<Base>::~SequenceControl() {
    // Killing the timer here keeps the manager from holding a timer for this control after it is
    // gone.
    Stop();
}

template <typename Base>
SkinControl* SequenceControl<Base>::GetInterface(std::wstring_view name) {
    // Answers to its own class name, so a lookup by that name finds the sequence control and not
    // just its base.
    return EqualsNoCase(name, this->GetClass()) ? this : Base::GetInterface(name);
}

template <typename Base>
void SequenceControl<Base>::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (!sequence_.SetAttribute(name, value)) Base::SetAttribute(name, value);
}

template <typename Base>
void SequenceControl<Base>::DoInit() {
    if (sequence_.autoStart && this->manager_)
        this->manager_->SetTimer(this, kSequenceTimerId, static_cast<uint32_t>(sequence_.span));
}

template <typename Base>
void SequenceControl<Base>::DoEvent(SkinEvent& event) {
    Base::DoEvent(event);
    // The base sees every event first. Only the sequence's own timer id advances a frame.
    if (event.type == SkinEventType::Timer && event.wParam == kSequenceTimerId) StepFrame();
}

template <typename Base>
void SequenceControl<Base>::StepFrame() {
    // Without a pattern nothing is drawn and the timer keeps running.
    if (sequence_.pattern.empty()) return;
    FrameSequence::Step step = sequence_.Next();
    if (step.stop) {
        Stop();
        return;
    }
    if (!step.show) return;
    auto path = FormatFramePath(sequence_.pattern, step.frame);
    // If the path cannot be formatted, the background image is set to an empty path.
    this->SetBkImage(path ? *path : std::wstring());
    this->Invalidate();
}

template <typename Base>
void SequenceControl<Base>::Start() {
    // Only the index is rewound; the direction stays as the last run left it.
    sequence_.index = 0;
    if (this->manager_)
        this->manager_->SetTimer(this, kSequenceTimerId, static_cast<uint32_t>(sequence_.span));
}

template <typename Base>
void SequenceControl<Base>::Stop() {
    if (this->manager_) this->manager_->KillTimer(this, kSequenceTimerId);
}

template <typename Base>
bool SequenceControl<Base>::IsRunning() const {
    // The const_cast is needed because HasTimer takes a non-const control.
    return this->manager_ && this->manager_->HasTimer(const_cast<SequenceControl*>(this), kSequenceTimerId);
}

template <typename Base>
void SequenceControl<Base>::SetSpan(int span) {
    // The new span takes effect from the next Start or DoInit, since the running timer keeps its
    // interval.
    if (span > 0) sequence_.span = span;
}

// Explicit instantiations: the template's definitions live in this file and are built only for
// label and button.
template class SequenceControl<SkinLabel>;
template class SequenceControl<SkinButton>;
