#pragma once
// Frame-animation controls: a numbered series of pictures from the skin archive played as the
// control's background on the control's timer 2100. CSequenceLabelUI (skin tag
// "SequenceLabel") is a label, CSequenceButtonUI ("SequenceButton") a button; both share the
// stepping rules of FrameSequence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/controls.h"

constexpr uint32_t kSequenceTimerId = 2100;

// The frame pattern is printf-style with one integer, e.g. "res\mainWnd\installBtnAnimate\%.3d.png".
// Only one integer conversion (d, i, u, x, X, o with flags, width and precision) and "%%" are
// accepted; any other conversion makes the pattern unusable (nullopt) instead of reading
// arguments that are not there. The result is cut to 259 characters.
std::optional<std::wstring> FormatFramePath(std::wstring_view pattern, int frame);

struct FrameSequence {
    std::wstring pattern;
    bool autoStart = false;
    bool loop = true;
    bool forward = true;
    bool bounce = false;
    int index = 0;  // the next frame to show
    int count = 0;
    int span = 30;  // milliseconds per frame

    // Takes the sequence attributes ("sequencebkimage" exactly; "sequencecount",
    // "sequencespan", "sequenceloop", "autostart", "sequenceround" in any case). False for any
    // other attribute.
    bool SetAttribute(std::wstring_view name, std::wstring_view value);

    struct Step {
        bool show = false;  // show `frame` now
        int frame = 0;
        bool stop = false;  // stop the timer
    };
    // One timer tick: turns at the ends (bounce) or wraps (no bounce), stops without loop,
    // otherwise shows the current frame and moves one step on.
    Step Next();
};

// What both sequence controls do, over the control they extend (a label or a button). The
// name GetInterface answers to is the control's class name.
template <typename Base>
class SequenceControl : public Base {
public:
    ~SequenceControl() override;
    SkinControl* GetInterface(std::wstring_view name) override;
    void SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void DoInit() override;
    void DoEvent(SkinEvent& event) override;

    // The timer ticks only while the control is shown (see SkinManager::SetTimer): a sequence
    // started on a hidden page waits, and stops ticking whenever its page is hidden again.
    void Start();  // from frame 0
    void Stop();
    bool IsRunning() const;  // started and not stopped, shown or not
    const std::wstring& GetPattern() const { return sequence_.pattern; }
    void SetPattern(std::wstring_view pattern) { sequence_.pattern = pattern; }
    int GetCount() const { return sequence_.count; }
    void SetCount(int count) { sequence_.count = count; }
    int GetSpan() const { return sequence_.span; }
    void SetSpan(int span);
    const FrameSequence& Sequence() const { return sequence_; }

private:
    void StepFrame();

    FrameSequence sequence_;
};

extern template class SequenceControl<SkinLabel>;
extern template class SequenceControl<SkinButton>;

class CSequenceLabelUI : public SequenceControl<SkinLabel> {
public:
    std::wstring GetClass() const override { return L"SequenceLabel"; }
};

class CSequenceButtonUI : public SequenceControl<SkinButton> {
public:
    std::wstring GetClass() const override { return L"SequenceButton"; }
};
