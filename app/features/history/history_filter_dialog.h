#pragma once

#include "core/git/git_models.h"
#include "core/git/history_filter.h"

#include <QDate>
#include <QDialog>
#include <QFuture>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QCalendarWidget;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

// Which end of the date range a control edits.
enum class HistoryDateField { since, until };

// The date picker of the history filters, a small dialog around QCalendarWidget:
// from 1 January 1990 to the day of now plus 24 hours. The chosen date is a calendar
// day. Tests answer it like a user: pick a day in `calendar()` and press the confirm
// button, or cancel.
class HistoryDatePicker : public QDialog {
    Q_OBJECT
public:
    static QDate firstDate() { return QDate(1990, 1, 1); }
    static QDate lastDate();

    HistoryDatePicker(const QDate& initial, QWidget* parent = nullptr);

    QCalendarWidget* calendar() const { return calendar_; }
    // The chosen day once confirmed; none before and after cancelling.
    std::optional<QDate> chosen() const { return chosen_; }

    // Opens the picker at `current` (today when unset) and answers the chosen day, or
    // none when it was cancelled or dismissed.
    static QFuture<std::optional<QDate>> pick(QWidget* parent, const std::optional<QDate>& current);

private:
    QCalendarWidget* calendar_;
    std::optional<QDate> chosen_;
};

// The modal filter editor of the narrow history page: author, the two dates, hiding
// merges and a check list of the known refs. It edits a copy of the filter; "Apply"
// hands the copy back, everything else drops it. The search text passes through.
class HistoryFilterDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int contentWidth = 420;

    HistoryFilterDialog(const HistoryFilter& filter, const QList<CommitRef>& knownRefs, QWidget* parent = nullptr);

    // Shows the dialog; answers the new filter on "Apply", none otherwise.
    static QFuture<std::optional<HistoryFilter>> ask(QWidget* parent, const HistoryFilter& filter,
                                                     const QList<CommitRef>& knownRefs);

    HistoryFilter _result() const;
    // Clears every field and the ref selection; the dialog stays open.
    void _reset();
    QCoro::Task<> _pick(HistoryDateField which);

private:
    // The heading and one check row per known ref of `kind`; nothing for a kind
    // without known refs.
    void _group(QVBoxLayout* column, const QString& heading, RefKind kind);
    void rebuild();

    HistoryFilter incoming_;
    QList<CommitRef> knownRefs_;
    QLineEdit* _author;
    QStringList _refs;  // ordered, no duplicates
    std::optional<QDate> _since;
    std::optional<QDate> _until;
    bool _hideMerges;

    QPushButton* sinceButton_;
    QToolButton* sinceClear_;
    QPushButton* untilButton_;
    QToolButton* untilClear_;
    QCheckBox* hideMerges_;
    QLabel* refSummary_ = nullptr;
    QList<QPair<QCheckBox*, QString>> refRows_;
};

// The inline filter row of the wide history layout: author, the two dates and a
// "No merges" chip, each change handed to the view at once (the author after a
// pause in typing). The dates and the chip show the filter the view passes in; the
// author field keeps its own text.
class HistoryFilterPanel : public QWidget {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const HistoryFilter&)>;
    static constexpr int defaultDebounceMs = 350;
    static constexpr int authorWidth = 220;

    HistoryFilterPanel(const HistoryFilter& filter, ChangeCallback onChanged, QWidget* parent = nullptr,
                       int debounceMs = defaultDebounceMs);

    // The filter now in force (from the view).
    void setFilter(const HistoryFilter& filter);
    const HistoryFilter& filter() const { return filter_; }

    QCoro::Task<> _pick(HistoryDateField which);

private:
    void _dateButton(HistoryDateField which, QPushButton** button, QToolButton** clear);
    void rebuild();

    HistoryFilter filter_;
    ChangeCallback onChanged_;
    QLineEdit* _author;
    QTimer* debounce_;
    QPushButton* sinceButton_;
    QToolButton* sinceClear_;
    QPushButton* untilButton_;
    QToolButton* untilClear_;
    QPushButton* noMerges_;
};

// "From <date>" or "From date" and the like, in the widget's language.
QString historyDateLabel(const QObject* context, HistoryDateField which, const std::optional<QDate>& date);

}  // namespace zorvik
