/*
 * Turns voice files into 8 kHz 16-bit samples in the caller's buffer, and writes such samples back
 * as raw files. Load and Check resolve the name through Chosen and open it once, so every later
 * judgement is made on the open descriptor and not on the name. From there raw files go by their
 * byte size, while WAV files are judged by their header and, when loaded, again by what the
 * conversion gives. Nothing is kept between calls; failures come back as a short text in `why`.
 */
#include "remote/CVoiceFile.h"

#include "platform/CRegularFile.h"

#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// 2,000,000 samples, which is 250 seconds at 8 kHz; the minimum of 4000 is half a second.
constexpr int MaxSamples = int(CVoiceFile::MaxBytes / 2);
constexpr int MinSamples = int(CVoiceFile::MinBytes / 2);
constexpr sf_count_t ChunkFrames = 4096;

// lstat does not follow links, so a symbolic link counts as present even when its target is gone.
bool Exists(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A file's own floats go on the air: NaN would come out at full scale and
// spread through the resampler's filter, so it becomes silence, and
// infinities and overs are held at full scale before anything else.
float Clean(float value)
{
    return std::isnan(value) ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, value));
}

// Full scale 1.0 becomes 32768, one more than a qint16 holds, so the clamp to 32767 must come
// before the cast; 0.5 gives 16384 and -1.0 gives exactly -32768.
qint16 ToSample(float value)
{
    const float scaled = std::nearbyint(value * 32768.0f);
    return qint16(std::fmax(-32768.0f, std::fmin(32767.0f, scaled)));
}

QString TooLongOrShort(const QString& path)
{
    return QFileInfo(path).fileName() + QLatin1String(": not between 0.5 and 250 seconds");
}

QString NotSound(const QString& path)
{
    return QFileInfo(path).fileName() + QLatin1String(": not a sound file libsndfile reads");
}

// Mono float samples at the file's rate in, 8 kHz 16-bit out, chunk by
// chunk, so that a long file at a high rate needs no large buffer.
class Converter
{
public:
    // Ratio is output over input: a 48000 Hz file gives 1/6, so a chunk of 4096 frames yields
    // about 683 samples. At 8000 Hz no resampler is made and State stays null.
    Converter(int rate, qint16* dest) : Ratio(double(CVoiceFile::Rate) / rate), Dest(dest)
    {
        int error = 0;
        if (rate != CVoiceFile::Rate)
            State.reset(src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error));
    }

    // A null State is right only at 8 kHz, where Ratio is exactly 1. At another rate it means
    // src_new failed, and Put would then copy the samples at the wrong speed.
    bool Ok() const { return Ratio == 1.0 || State; }

    // False once the output passes the longest file.
    bool Put(const float* in, long frames, bool last)
    {
        if (!State) {
            for (long i = 0; i < frames; ++i)
                if (!Append(in[i]))
                    return false;
            return true;
        }
        SRC_DATA data{};
        data.data_in = in;
        data.input_frames = frames;
        data.src_ratio = Ratio;
        data.end_of_input = last ? 1 : 0;
        // One call may stop with input left over because Out is full, so the loop goes on until
        // the input is used up. After the last chunk it also runs until nothing more comes out,
        // which flushes the tail held in the filter.
        do {
            data.data_out = Out;
            data.output_frames = OutFrames;
            if (src_process(State.get(), &data) != 0)
                return false;
            for (long i = 0; i < data.output_frames_gen; ++i)
                if (!Append(Out[i]))
                    return false;
            data.data_in += data.input_frames_used;
            data.input_frames -= data.input_frames_used;
        } while (data.input_frames > 0 || (last && data.output_frames_gen > 0));
        return true;
    }

    int Count() const { return Written; }

private:
    bool Append(float value)
    {
        // Checked before the write, so `dest` is never overrun, whatever length the header
        // claimed.
        if (Written >= MaxSamples)
            return false;
        Dest[Written++] = ToSample(value);
        return true;
    }

    struct Free
    {
        void operator()(SRC_STATE* state) const { src_delete(state); }
    };
    static constexpr long OutFrames = 4096;
    const double Ratio;
    qint16* Dest;
    int Written = 0;
    std::unique_ptr<SRC_STATE, Free> State;
    float Out[OutFrames];
};

struct SndCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

// "1.bin" gives "1.wav"; a name without ".bin" just has ".wav" added.
QString CVoiceFile::WavSibling(const QString& path)
{
    QString wav = path;
    if (wav.endsWith(QLatin1String(".bin")))
        wav.chop(4);
    return wav + QLatin1String(".wav");
}

bool CVoiceFile::IsPresent(const QString& path)
{
    return Exists(path) || Exists(WavSibling(path));
}

QString CVoiceFile::Locate(const QString& path, const QString& otherFolder)
{
    if (otherFolder.isEmpty() || IsPresent(path))
        return path;
    const QString other = otherFolder + QFileInfo(path).fileName();
    return IsPresent(other) ? other : path;
}

// The raw file wins when both are there. With neither, `path` itself is returned, so the open
// fails on the name that was asked for.
QString CVoiceFile::Chosen(const QString& path, bool* wav)
{
    *wav = !Exists(path) && Exists(WavSibling(path));
    return *wav ? WavSibling(path) : path;
}

int CVoiceFile::Load(const QString& path, qint16* dest, QString* why)
{
    bool wav = false;
    const QString name = Chosen(path, &wav);
    const int fd = CRegularFile::OpenForReading(name, why);
    if (fd < 0)
        return -1;
    const int samples = wav ? LoadWav(fd, name, dest, why) : LoadRaw(fd, name, dest, why);
    ::close(fd);
    return samples;
}

bool CVoiceFile::Check(const QString& path, QString* why)
{
    bool wav = false;
    const QString name = Chosen(path, &wav);
    const int fd = CRegularFile::OpenForReading(name, why);
    if (fd < 0)
        return false;
    bool fits = false;
    if (wav) {
        SF_INFO info{};
        // SF_FALSE leaves the descriptor open when the SNDFILE goes, so that the close below is
        // the only one.
        const std::unique_ptr<SNDFILE, SndCloser> file(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
        fits = file && WavHeaderFits(info, name, why);
        if (!file)
            *why = NotSound(name);
    } else {
        qint64 size = 0;
        fits = RawSizeFits(fd, name, &size, why);
    }
    ::close(fd);
    return fits;
}

bool CVoiceFile::RawSizeFits(int fd, const QString& path, qint64* size, QString* why)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || st.st_size < MinBytes || st.st_size > MaxBytes) {
        *why = TooLongOrShort(path);
        return false;
    }
    *size = st.st_size;
    return true;
}

// The length is judged from the header before anything is read.
bool CVoiceFile::WavHeaderFits(const SF_INFO& info, const QString& path, QString* why)
{
    // This also keeps a zero rate out of the division below.
    if (info.channels < 1 || info.samplerate < 1000 || info.samplerate > 384000) {
        *why = NotSound(path);
        return false;
    }
    const double seconds = double(info.frames) / info.samplerate;
    // One sample of slack allows for rounding in the rate conversion: 22046 frames at 44100 Hz
    // come to 3999.3 samples and pass here, and LoadWav then decides on the real count.
    if (seconds * Rate < MinSamples - 1 || seconds * Rate > MaxSamples + 1) {
        *why = TooLongOrShort(path);
        return false;
    }
    return true;
}

int CVoiceFile::LoadRaw(int fd, const QString& path, qint16* dest, QString* why)
{
    qint64 size = 0;
    if (!RawSizeFits(fd, path, &size, why))
        return -1;
    char* bytes = reinterpret_cast<char*>(dest);
    qint64 got = 0;
    // A read may give less than was asked for, or be interrupted by a signal. Getting nothing
    // before `size` is reached means the file shrank after it was measured, and the load fails.
    while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size_t(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = QFileInfo(path).fileName() + QLatin1String(": short read");
            return -1;
        }
        got += n;
    }
    // An odd last byte is ignored: 8001 bytes give 4000 samples.
    const int samples = int(size / 2);
    for (int i = 0; i < samples; ++i)
        dest[i] = qFromLittleEndian(dest[i]);
    return samples;
}

// The length is judged again on what the conversion gives.
int CVoiceFile::LoadWav(int fd, const QString& path, qint16* dest, QString* why)
{
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndCloser> file(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
    if (!file) {
        *why = NotSound(path);
        return -1;
    }
    if (!WavHeaderFits(info, path, why))
        return -1;
    auto converter = std::make_unique<Converter>(info.samplerate, dest);
    if (!converter->Ok()) {
        *why = QFileInfo(path).fileName() + QLatin1String(": no rate converter");
        return -1;
    }
    std::vector<float> frames(size_t(ChunkFrames) * size_t(info.channels));
    std::vector<float> mono(ChunkFrames);
    bool fits = true;
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), frames.data(), ChunkFrames);
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0;
            // Each channel is clamped before the sum, so the mean stays within full scale: 0.5 and
            // -0.1 give 0.2.
            for (int c = 0; c < info.channels; ++c)
                sum += Clean(frames[size_t(i * info.channels + c)]);
            mono[size_t(i)] = sum / float(info.channels);
        }
        // A chunk that is not full marks the end. A file of exactly 8192 frames takes a third read
        // of 0 frames, and that empty last Put still flushes the resampler.
        const bool last = got < ChunkFrames;
        fits = fits && converter->Put(mono.data(), long(got), last);
        if (last || !fits)
            break;
    }
    const int samples = converter->Count();
    if (!fits || 2 * qint64(samples) < MinBytes) {
        *why = TooLongOrShort(path);
        return -1;
    }
    return samples;
}

bool CVoiceFile::Save(const QString& path, const qint16* samples, int count, QString* why)
{
    const qint64 bytes = 2 * qint64(count);
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        return CRegularFile::Save(path, reinterpret_cast<const char*>(samples), bytes, why);
    // Swapped in a copy, since the caller's samples are const and stay in the machine's order.
    std::vector<qint16> little(samples, samples + count);
    for (qint16& sample : little)
        sample = qToLittleEndian(sample);
    return CRegularFile::Save(path, reinterpret_cast<const char*>(little.data()), bytes, why);
}
