/*
 * Shows the larger digit count of step and value, capped at decimals().
 */
#include "app/CFrequencyBox.h"

CFrequencyBox::CFrequencyBox(QWidget* parent) : QDoubleSpinBox(parent) {}

int CFrequencyBox::DigitsOf(double megahertz)
{
    // Rounding to whole hertz removes binary fractions: 145.5 becomes 145500000, loses five zeros
    // and needs one digit.
    qint64 hertz = qRound64(megahertz * 1000000);
    int digits = 6;
    while (digits > 0 && hertz % 10 == 0) {
        hertz /= 10;
        --digits;
    }
    return digits;
}

QString CFrequencyBox::textFromValue(double value) const
{
    const int digits = qMin(decimals(), qMax(DigitsOf(singleStep()), DigitsOf(value)));
    QString text = locale().toString(value, 'f', digits);
    if (!isGroupSeparatorShown())
        text.remove(locale().groupSeparator());
    return text;
}
