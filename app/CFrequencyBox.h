#ifndef CFREQUENCYBOX_H
#define CFREQUENCYBOX_H

#include <QDoubleSpinBox>

// The frequency in MHz with as many decimals as the tuning step needs (12.5
// kHz: four, 5 kHz: three), and more only for a frequency off that raster,
// which is shown to the hertz. Its decimals() stay at six, so that typing
// and values keep their hertz.
class CFrequencyBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit CFrequencyBox(QWidget* parent = nullptr);

    // The digits after the point that show `megahertz` to the hertz.
    static int DigitsOf(double megahertz);

protected:
    QString textFromValue(double value) const override;
};

#endif
