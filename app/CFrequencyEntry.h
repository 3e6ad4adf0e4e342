#ifndef CFREQUENCYENTRY_H
#define CFREQUENCYENTRY_H

#include <QObject>
#include <QTimer>

class QDoubleSpinBox;
class QKeyEvent;
class QLineEdit;
class QPoint;

// Makes a frequency spin box (values in MHz) tune only on a committed value:
// Enter, leaving the box, an arrow or wheel step, or SettleMs after the last
// keystroke when the text typed is a frequency in range. Typed text outside
// the range, or a key the box drops, is refused with Refused() naming what
// was typed, instead of being silently replaced;
// both ',' and '.' type the decimal point; the context menu offers the
// tuning steps. GUI thread only.
class CFrequencyEntry : public QObject
{
    Q_OBJECT

public:
    static constexpr int SettleMs = 500;
    static constexpr double DefaultStepKHz = 12.5;

    explicit CFrequencyEntry(QDoubleSpinBox* box);

    static QList<double> StepsKHz() { return {5.0, 6.25, 12.5, 25.0}; }
    void SetStepKHz(double kHz);
    double StepKHz() const;

signals:
    void Refused(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool TypedInRange(bool report);
    void Refuse(const QString& typed);
    bool TypeChecked(QEvent* event);
    void Settled();
    bool TypeDecimalPoint(const QKeyEvent* event);
    void ShowMenu(const QPoint& position);

    QDoubleSpinBox* Box;
    QLineEdit* Edit;
    QTimer Settle;
    // What was typed when the box last dropped a key, until the next edit.
    QString Dropped;
};

#endif
