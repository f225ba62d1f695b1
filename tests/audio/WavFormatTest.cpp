// The WAV header, the float to 16-bit conversion and the two-channel
// pairing by capture time.
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "audio/PcmConverter.h"
#include "audio/StereoPcmInterleaver.h"
#include "audio/WavWriter.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Nothing here checks bounds, so the header test asserts the file's size before it reads any field
// at a fixed offset.
quint32 u32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 u16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

TEST(WavWriterTest, HeaderFieldsForMonoAndStereo) {
    // The expected numbers follow from 16-bit samples at 16 kHz. For two channels: 16,000 * 2 * 2
    // = 64,000 data bytes, 44 more with the header, a RIFF length without the first 8 bytes
    // (64,044 - 8 = 64,036), and 4 bytes per frame, so 16,000 * 4 = 64,000 bytes per second.
    struct Case {
        int channels;
        qint64 dataBytes, fileBytes, riffLength, byteRate;
        int align;
    };
    // 16,000 samples per channel.
    for (const Case& c : {Case{1, 32000, 32044, 32036, 32000, 2}, Case{2, 64000, 64044, 64036, 64000, 4}}) {
        SCOPED_TRACE(c.channels);
        const QByteArray pcm(static_cast<int>(c.dataBytes), '\x11');
        const QByteArray wav = WavWriter::wrapPcm16(pcm, c.channels);
        ASSERT_EQ(wav.size(), c.fileBytes);
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(u32(wav, 4), c.riffLength);
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(wav, 16), 16u);
        EXPECT_EQ(u16(wav, 20), 1);
        EXPECT_EQ(u16(wav, 22), c.channels);
        EXPECT_EQ(u32(wav, 24), 16000u);
        EXPECT_EQ(u32(wav, 28), c.byteRate);
        EXPECT_EQ(u16(wav, 32), c.align);
        EXPECT_EQ(u16(wav, 34), 16);
        EXPECT_EQ(wav.mid(36, 4), "data");
        EXPECT_EQ(u32(wav, 40), c.dataBytes);
        EXPECT_EQ(wav.mid(44), pcm);
    }
}

TEST(PcmConverterTest, ClampsScalesAndTruncates) {
    // The two signs scale differently: 0.5 * 32767 = 16383.5 is cut to 16383, while -0.5 * 32768
    // is exactly -16384. Values beyond ±1 clamp to the limits. The last two tell truncation from
    // rounding: 32766.67 becomes 32766 and -0.66 becomes 0.
    const QList<float> in{1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -1.5f, 0.0f, 0.99999f, -0.00002f};
    const QList<qint16> expected{32767, -32768, 16383, -16384, 32767, -32768, 0, 32766, 0};
    const QByteArray bytes = PcmConverter::floatToPcm16(in);
    ASSERT_EQ(bytes.size(), 2 * in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        EXPECT_EQ(qFromLittleEndian<qint16>(bytes.constData() + 2 * i), expected[i]) << "sample " << in[i];
    }
}

TimestampedPcm block(qint64 timeUs, qsizetype n, float value) { return TimestampedPcm{QList<float>(n, value), timeUs}; }

constexpr qint64 kStart = 1'700'000'000'000'000;
using Channel = StereoPcmInterleaver::Channel;

TEST(StereoPcmInterleaverTest, ALateSystemBlockArrivingFirstGetsSilenceBeforeIt) {
    QStringList lines;
    StereoPcmInterleaver il(kStart, [&](const QString& l) { lines << l; });
    // At 16 samples per millisecond, 50 ms after the start is position 800. The empty channel is
    // filled with 800 zeros, and the block's 160 samples bring it to 960.
    il.add(Channel::right, block(kStart + 50000, 160, 0.25f));
    EXPECT_EQ(il.pendingLength(Channel::right), 960);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("[StereoPcmInterleaver] gap-fill: channel=right, filled=800 сэмплов тишины (position=800, было=0)"));
    EXPECT_TRUE(il.drain().isEmpty());  // the left channel has nothing yet
    // This makes both channels 960 long, so the drain can pair everything: left at even indexes,
    // right at odd ones.
    il.add(Channel::left, block(kStart, 960, 0.5f));
    const QList<float> out = il.drain();
    ASSERT_EQ(out.size(), 2 * 960);
    for (int i = 0; i < 960; ++i) {
        ASSERT_EQ(out[2 * i], 0.5f) << i;
        ASSERT_EQ(out[2 * i + 1], i < 800 ? 0.0f : 0.25f) << i;
    }
    EXPECT_EQ(il.pendingLength(Channel::left), 0);
    EXPECT_EQ(il.pendingLength(Channel::right), 0);
}

TEST(StereoPcmInterleaverTest, APastMicrophoneBlockIsAppendedAfterTheWarning) {
    QStringList lines;
    StereoPcmInterleaver il(kStart, [&](const QString& l) { lines << l; });
    il.add(Channel::left, block(kStart, 480, 0.1f));
    // 10 ms after the start, but the channel already holds 30 ms.
    il.add(Channel::left, block(kStart + 10000, 480, 0.2f));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("[StereoPcmInterleaver] WARN: чанк с timestampUs в прошлом (position=160 < currentLength=480) — append как есть"));
    EXPECT_EQ(il.pendingLength(Channel::left), 960);
    // Positions count from what was drained: after 480 pairs, a block at
    // +30 ms is exactly at the channel's end (no gap, no warning).
    il.add(Channel::right, block(kStart, 480, 0.3f));
    // Only the length both channels share is drained: 480 pairs, or 960 floats. The left channel
    // keeps its other 480 samples.
    EXPECT_EQ(il.drain().size(), 960);
    // The earlier warning is still in the list and would fail the check below.
    lines.clear();
    il.add(Channel::right, block(kStart + 30000, 480, 0.4f));
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
}

// Blocks of 480 samples every 30 ms join exactly, so no gap filling disturbs the counts. The null
// log callback must be accepted too.
TEST(StereoPcmInterleaverTest, FlushPadsTheShorterChannelAndAnEmptyDrainYieldsNothing) {
    StereoPcmInterleaver il(kStart, nullptr);
    EXPECT_TRUE(il.drain().isEmpty());
    EXPECT_TRUE(il.flush().isEmpty());
    QList<float> written;
    for (int i = 0; i < 3; ++i) {
        il.add(Channel::left, block(kStart + i * 30000, 480, 0.1f * (i + 1)));
        written.append(il.drain());
        // The third round leaves the right channel without a block, so 480 left samples stay
        // pending for the flush.
        if (i < 2) {
            il.add(Channel::right, block(kStart + i * 30000, 480, -0.5f));
            written.append(il.drain());
        }
    }
    ASSERT_EQ(written.size(), 2 * 960);
    const QList<float> rest = il.flush();
    ASSERT_EQ(rest.size(), 2 * 480);
    for (int i = 0; i < 480; ++i) {
        // The value was computed as a float product, 0.1f * 3, hence the comparison with a
        // tolerance.
        ASSERT_FLOAT_EQ(rest[2 * i], 0.3f);
        ASSERT_EQ(rest[2 * i + 1], 0.0f);
    }
}

}  // namespace
