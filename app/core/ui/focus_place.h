#pragma once

#include <QString>

class QWidget;

namespace zorvik {

// Where the keyboard focus was inside a region of a page that is about to be built
// anew (a list whose rows are replaced): the control's object name and its place
// among the controls of that name, and its place among all controls of the region.
// Restoring it after the rebuild puts the focus on the same control of the new region,
// or on the control now standing where it stood, so the focus neither drops to the
// window nor jumps to a control far away (a Back button, where the next Enter would
// leave the page).
class FocusPlace {
public:
    // The place of the focus inside `region`; an empty place when the focus is elsewhere.
    static FocusPlace of(const QWidget* region);

    bool isEmpty() const { return overall_ < 0; }

    // Gives the focus to the matching control of `region`. Returns false (and does
    // nothing) when the place is empty or `region` has no control that can take it.
    bool restoreIn(QWidget* region) const;

private:
    QString name_;
    int sameName_ = -1;
    int overall_ = -1;
};

}  // namespace zorvik
