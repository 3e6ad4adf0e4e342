#include "app/CFrequencyEntry.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

CFrequencyEntry::CFrequencyEntry(QDoubleSpinBox* box)
    : QObject(box), Box(box), Edit(box->findChild<QLineEdit*>())
{
    Box->setKeyboardTracking(false);
    SetStepKHz(DefaultStepKHz);
    Settle.setSingleShot(true);
    Settle.setInterval(SettleMs);
    connect(&Settle, &QTimer::timeout, this, &CFrequencyEntry::Settled);
    connect(Edit, &QLineEdit::textEdited, &Settle, QOverload<>::of(&QTimer::start));
    connect(Edit, &QLineEdit::textEdited, this, [this] { Dropped.clear(); });
    Box->installEventFilter(this);
    Box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Box, &QWidget::customContextMenuRequested, this, &CFrequencyEntry::ShowMenu);
}

void CFrequencyEntry::SetStepKHz(double kHz)
{
    Box->setSingleStep(kHz / 1000.0);
    // Shown again with the digits the step needs.
    Box->setValue(Box->value());
}

double CFrequencyEntry::StepKHz() const
{
    return Box->singleStep() * 1000.0;
}

// Enter and leaving the box commit what was typed; Qt then takes a value in
// range and puts the last one back otherwise, which is reported here first.
bool CFrequencyEntry::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Box)
        return false;
    if (event->type() == QEvent::FocusOut) {
        Settle.stop();
        TypedInRange(true);
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Settle.stop();
            TypedInRange(true);
        }
        return TypeDecimalPoint(key) || TypeChecked(event);
    }
    return false;
}

// The box drops a character that would leave its range ("460" stays "46");
// the operator is told what was typed, not what the box kept.
bool CFrequencyEntry::TypeChecked(QEvent* event)
{
    const QString text = static_cast<const QKeyEvent*>(event)->text();
    if (text.size() != 1 || !text.at(0).isPrint())
        return false;
    const QString before = Edit->text();
    QString typed = before;
    if (Edit->hasSelectedText())
        typed.replace(Edit->selectionStart(), Edit->selectedText().size(), text);
    else
        typed.insert(Edit->cursorPosition(), text);
    static_cast<QObject*>(Box)->event(event);
    if (Edit->text() == before) {
        if (typed.startsWith(Box->prefix()) && typed.endsWith(Box->suffix()))
            typed = typed.mid(Box->prefix().size(),
                              typed.size() - Box->prefix().size() - Box->suffix().size());
        Dropped = typed.trimmed();
        Refuse(Dropped);
    }
    return true;
}

bool CFrequencyEntry::TypedInRange(bool report)
{
    const QString typed = Box->cleanText().trimmed();
    bool number = false;
    const double megahertz = Box->locale().toDouble(typed, &number);
    if (number && megahertz >= Box->minimum() && megahertz <= Box->maximum())
        return true;
    if (report)
        Refuse(Dropped.isEmpty() ? typed : Dropped);
    Dropped.clear();
    return false;
}

void CFrequencyEntry::Refuse(const QString& typed)
{
    emit Refused(tr("\"%1\" refused: the frequency must be %2 to %3 MHz")
                     .arg(typed)
                     .arg(Box->minimum())
                     .arg(Box->maximum()));
}

// A pause in typing commits only a value that can be tuned; anything else
// may still be on its way ("14" towards "145") and waits for Enter.
void CFrequencyEntry::Settled()
{
    if (TypedInRange(false))
        Box->interpretText();
}

// "145,5" and "145.5" mean the same to the operator whatever the locale; the
// other separator would be taken as a digit group and change the value.
bool CFrequencyEntry::TypeDecimalPoint(const QKeyEvent* event)
{
    const QChar point = Box->locale().decimalPoint();
    const QString text = event->text();
    if (text.size() != 1 || (text != QLatin1String(",") && text != QLatin1String(".")) ||
        text.at(0) == point)
        return false;
    QKeyEvent replaced(QEvent::KeyPress, point == QLatin1Char('.') ? Qt::Key_Period : Qt::Key_Comma,
                       event->modifiers(), QString(point));
    QApplication::sendEvent(Box, &replaced);
    return true;
}

void CFrequencyEntry::ShowMenu(const QPoint& position)
{
    QMenu* menu = Edit->createStandardContextMenu();
    menu->addSeparator();
    for (double kHz : StepsKHz()) {
        QAction* step = menu->addAction(tr("Tuning step %1 kHz").arg(kHz));
        step->setCheckable(true);
        step->setChecked(qFuzzyCompare(kHz, StepKHz()));
        connect(step, &QAction::triggered, this, [this, kHz] { SetStepKHz(kHz); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(Box->mapToGlobal(position));
}
