#ifndef CFRAMESINK_H
#define CFRAMESINK_H

class CFrame;

// Whoever a link hands its finished frames to. ProcessFrame runs on the
// link's thread, one frame at a time, with no lock of the link held, so it
// may send; the frame is the link's own record and is reused for the next
// one once the call returns.
class CFrameSink
{
public:
    virtual void ProcessFrame(CFrame* frame) = 0;

protected:
    ~CFrameSink() = default;
};

#endif
