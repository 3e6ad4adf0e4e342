#ifndef CSOUNDOUTPUT_H
#define CSOUNDOUTPUT_H

#include <QIODevice>

class CSoundCard;

// The stream from which the sound output pulls its bytes: the card's output
// ring as little-endian 16-bit samples.
class CSoundOutput : public QIODevice
{
    Q_OBJECT

public:
    explicit CSoundOutput(CSoundCard* card);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    CSoundCard* Card;
};

#endif
