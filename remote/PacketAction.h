#ifndef PACKETACTION_H
#define PACKETACTION_H

// What becomes of one received audio packet: its samples are not heard
// (silence plays), heard on the sound card, or sent back to the device
// (with the samples written into it; silence plays).
enum class PacketAction
{
    Silence,
    Play,
    Send
};

#endif
