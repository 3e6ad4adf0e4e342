#ifndef CSOUNDINPUT_H
#define CSOUNDINPUT_H

#include <QIODevice>

class CSoundCard;

// The stream into which the sound input writes its captured bytes; they go on
// into the card's input ring as little-endian 16-bit samples.
class CSoundInput : public QIODevice
{
    Q_OBJECT

public:
    explicit CSoundInput(CSoundCard* card);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    CSoundCard* Card;
};

#endif
