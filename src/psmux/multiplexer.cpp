/*
 * Builds MPEG program streams from the job's elementary inputs. MuxParams::ForJob turns the job's
 * format number into sector sizes, rates and header and buffer rules. The constructor makes one
 * stream object per usable input, plus the segment writer. Prepare drops inputs without units,
 * checks the configuration and derives the mux rate, rate bound and start-up delay. Run then steps
 * a state machine (segment start, muxing, running out) that writes one sector per step. position_,
 * scr_ and the pack and system header buffers are shared state: SetPositionAndScr keeps scr_
 * derived from the byte position, and RefreshHeaders rebuilds the pack header from it.
 */
#include "psmux/multiplexer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/file_utils.h"
#include "core/log.h"
#include "platform/event.h"
#include "psmux/ac3_stream.h"
#include "psmux/audio_stream.h"
#include "psmux/byte_order.h"
#include "psmux/dts_stream.h"
#include "psmux/lpcm_stream.h"
#include "psmux/stills_stream.h"
#include "psmux/video_stream.h"

namespace psmux {

namespace {

constexpr int kDvdMuxRate = 1260000;            // bytes per second
constexpr int kVcdMuxRate = 176400;
constexpr int kSvcdMuxRate = 348600;
constexpr int kDvdSectorSize = 2048;
constexpr int kCdSectorTransportSize = 2352;
constexpr int kCdSectorSize = 2324;
// Sectors that the position skips at the start of a segment on formats 1 and 2; WriteSegmentPrefix
// advances by this many transport sectors, so 30 × 2352 = 70,560 bytes come before the first
// pack's SCR.
constexpr int kCdPrefixSectors = 30;
// Used both as the CD zero stuffing in MuxParams and as an argument of fillPadding_.
constexpr int kCdZeroStuffing = 20;
constexpr int kMaxRateBound = (1 << 22) - 1;   // 22-bit field of pack and system headers

// The buffers the DVD system header announces.
constexpr uint32_t kDvdVideoBuffer = 237568;
constexpr uint32_t kDvdMpegAudioBuffer = 4096;
constexpr uint32_t kDvdPrivate1Buffer = 59392;
constexpr uint32_t kDvdPrivate2Buffer = 2048;

// Navigation placeholder: two private-stream-2 packets that the authoring engine fills in.
constexpr size_t kNavPackHeaderSize = 14;
constexpr size_t kNavSystemHeaderSize = 24;
constexpr size_t kNavFirstPacket = kNavPackHeaderSize + kNavSystemHeaderSize;  // 38
constexpr size_t kNavSecondPacket = 1024;
constexpr uint8_t kNavPacketFlags[3] = {0x81, 0x00, 0x00};

// Smallest payload that leaves room for real data after any sub-stream header (a group of
// the widest LPCM samples is 42 bytes).
constexpr int kMinimumUsefulPayload = 48;

// Stream numbers from these on would leave their kind's range of stream or sub-stream ids:
// video 0xE0-0xEF, MPEG audio 0xC0-0xDF, and eight sub-streams each of AC-3, DTS and LPCM.
int StreamNumberLimit(StreamFormat format) {
    // The limit is checked against a counter that CreateStreams shares across every audio kind. A
    // ninth audio input is therefore refused even when it is the first of its kind.
    switch (format) {
    case StreamFormat::MpegVideo: return 16;
    case StreamFormat::MpegAudio: return 32;
    default: return 8;
    }
}

}  // namespace

// Copies the job's settings first. Formats 1 to 9 then override sector layout, rate, MPEG version
// and buffer and timestamp rules; any other format keeps the job's sector size and rate. For
// example, segmentLimitMb 650 gives 650 << 20 = 681,574,400 bytes, and runLimit is counted in
// clock ticks.
MuxParams MuxParams::ForJob(const MuxJob& job) {
    MuxParams p;
    p.muxFormat = job.muxFormat;
    p.dataRate = job.dataRate;
    p.mpegVersion = job.mpegVersion;
    p.packetsPerPack = job.packetsPerPack;
    p.sectorSize = p.sectorTransportSize = job.sectorSize;
    p.variableBitRate = job.variableBitRate;
    p.segmentLimit = static_cast<uint64_t>(job.segmentLimitMb) << 20;
    p.runLimit = static_cast<int64_t>(job.runLimitSeconds) * kClock;
    p.videoOffset = job.videoOffset;
    p.audioOffset = job.audioOffset;
    p.clockStart = job.clockStart;
    p.splitAtSequenceEnd = !job.multipleFiles;
    p.systemHeaderEveryPack = job.systemHeaderEveryPack;

    // CD layouts write 2324-byte sectors inside 2352-byte transport sectors, so positions and SCRs
    // advance by the transport size. The prefix is 30 sectors for formats 1 and 2 and none for
    // format 6.
    auto cdSectors = [&](int prefix) {
        p.sectorTransportSize = kCdSectorTransportSize;
        p.sectorSize = kCdSectorSize;
        p.transportPrefixSectors = prefix;
        p.zeroStuffing = kCdZeroStuffing;
    };
    auto sectors = [&](int size) {
        p.sectorSize = p.sectorTransportSize = size;
        p.transportPrefixSectors = 0;
        p.zeroStuffing = 0;
    };
    // Formats 1 and 2 differ only in that format 1 forces the fixed VCD rate; formats 4 and 5
    // differ only in the forced SVCD rate.
    switch (p.muxFormat) {
    case 1:
    case 2:
        if (p.muxFormat == 1) {
            p.dataRate = kVcdMuxRate;
            p.variableBitRate = false;
        }
        p.mpegVersion = 1;
        cdSectors(kCdPrefixSectors);
        p.buffersInVideoPackets = p.buffersInAudioPackets = p.buffersEveryAudioPacket = true;
        p.segmentStartsWithVideo = true;
        break;
    case 3:
        p.mpegVersion = 2;
        sectors(kDvdSectorSize);
        p.systemHeaderFirstPack = true;
        p.buffersInVideoPackets = p.buffersInAudioPackets = p.buffersEveryAudioPacket = true;
        break;
    case 4:
    case 5:
        if (p.muxFormat == 4) p.dataRate = kSvcdMuxRate;
        p.mpegVersion = 2;
        sectors(kCdSectorSize);
        p.variableBitRate = true;
        p.buffersInVideoPackets = p.buffersInAudioPackets = true;
        p.iPictureAlignment = p.segmentStartsWithVideo = true;
        break;
    case 6:
        p.dataRate = kVcdMuxRate;
        p.mpegVersion = 1;
        cdSectors(0);
        p.variableBitRate = false;
        p.timestampsEveryUnit = true;
        p.buffersInVideoPackets = p.buffersInAudioPackets = true;
        p.iPictureAlignment = true;
        p.splitAtSequenceEnd = false;
        p.soundOutlastsVideo = true;
        break;
    case 7:
        // A job rate of 0 here would leave ComputeMuxRate to derive the rate from the streams, so
        // this format falls back to the SVCD rate instead.
        if (p.dataRate == 0) p.dataRate = kSvcdMuxRate;
        p.mpegVersion = 2;
        sectors(kCdSectorSize);
        p.variableBitRate = true;
        p.buffersInVideoPackets = p.buffersInAudioPackets = true;
        p.iPictureAlignment = true;
        p.soundOutlastsVideo = true;
        break;
    case 8:
    case 9:
        if (p.dataRate == 0) p.dataRate = kDvdMuxRate;
        p.mpegVersion = 2;
        sectors(kDvdSectorSize);
        p.variableBitRate = true;
        p.buffersInVideoPackets = p.buffersInAudioPackets = true;
        p.iPictureAlignment = true;
        p.timestampsOnIPicturesOnly = p.buffersOnIPicturesOnly = true;
        // Formats 8 and 9 share every rule except this one: only format 8 starts segments with
        // video and makes the first video stream a DvdVideoStream.
        p.segmentStartsWithVideo = p.dvdVideo = p.muxFormat == 8;
        break;
    // Unnumbered formats keep the job's sector size, packets per pack and per-pack system header
    // setting, and put buffer fields into every packet.
    default:
        p.transportPrefixSectors = 0;
        p.zeroStuffing = 0;
        p.systemHeaderFirstPack = true;
        p.buffersEveryVideoPacket = p.buffersEveryAudioPacket = p.buffersInVideoPackets = true;
        break;
    }
    // Every numbered format uses one packet per pack and no system header on each pack, whatever
    // the job asked for.
    if (p.muxFormat >= 1 && p.muxFormat <= 9) {
        p.packetsPerPack = 1;
        p.systemHeaderEveryPack = false;
    }
    return p;
}

// Both delays start from the job's offsets; Prepare later adds the start-up delay through
// ComputeStartupDelay.
Multiplexor::Multiplexor(MuxJob& job)
    : job_(job),
      params_(MuxParams::ForJob(job)),
      padding_(kPaddingStreamId, 0x00, 0),
      fillPadding_(kPaddingStreamId, 0xFF, kCdZeroStuffing),
      private2Padding_(kPrivateStream2, 0x00, 0) {
    audioDelay_ = params_.audioOffset;
    videoDelay_ = params_.videoOffset;
    if (params_.StillsFormat())
        CreateStillsStreams();
    else
        CreateStreams();
    writer_ = std::make_unique<ProgramStreamWriter>(
        params_.mpegVersion, params_.sectorSize,
        SegmentNamer(job.outputName, job.outputNameIsPattern), params_.segmentLimit);
    // The writer is given the identities of the inputs, so that it can notice when an output name
    // reaches one of them. OutputFailure reports that case. An input whose identity cannot be
    // learnt is left out of the list.
    std::vector<FileIdentity> inputs;
    for (const JobStream& input : job.inputStreams) {
        FileIdentity identity;
        if (input.reader->Identity(identity)) inputs.push_back(identity);
    }
    writer_->KeepIntact(std::move(inputs));
    writer_->CreateFilesAnew(job.outputsCreatedAnew);
}

Multiplexor::~Multiplexor() = default;

// Stream numbers are handed out only to streams that open, so a failed input does not use up a
// number. Video and audio count separately, and every audio kind shares the audio count.
void Multiplexor::CreateStreams() {
    int audioNumber = 0;
    int videoNumber = 0;
    size_t lpcmIndex = 0;
    size_t videoIndex = 0;
    for (JobStream& input : job_.inputStreams) {
        FileBitReader* reader = input.reader.get();
        const int number = input.format == StreamFormat::MpegVideo ? videoNumber : audioNumber;
        // A refused input ends the run later as BadConfiguration, through configurationRefused_ in
        // Prepare.
        if (number >= StreamNumberLimit(input.format)) {
            configurationRefused_ = true;
            continue;
        }
        std::unique_ptr<AudioStream> audio;
        switch (input.format) {
        case StreamFormat::MpegAudio:
            audio = std::make_unique<MpegAudioStream>(reader, this);
            break;
        case StreamFormat::Ac3Audio:
            audio = std::make_unique<Ac3Stream>(reader, this);
            break;
        case StreamFormat::DtsAudio:
            audio = std::make_unique<DtsStream>(reader, this);
            break;
        case StreamFormat::LpcmAudio: {
            const LpcmParams& params = job_.lpcmParams.at(lpcmIndex++);
            // Parameters reach the LPCM stream only when they came from the command line;
            // otherwise it gets null. The index advances per LPCM input, so the parameters are
            // matched to inputs in order.
            audio = std::make_unique<LpcmStream>(reader, this, params.fromCommandLine ? &params : nullptr);
            break;
        }
        case StreamFormat::MpegVideo: {
            const VideoParams& params = job_.videoParams.at(videoIndex++);
            std::unique_ptr<VideoStream> video;
            // In DVD video mode only the first accepted video input becomes a DvdVideoStream; any
            // further one is a plain VideoStream, and Prepare refuses the run.
            if (params_.dvdVideo && video_.empty())
                video = std::make_unique<DvdVideoStream>(reader, params, this);
            else
                video = std::make_unique<VideoStream>(reader, params, this);
            if (!video->Open(videoNumber)) {
                NoteInputWithoutUnits(input.reader->FileName());
                continue;
            }
            ++videoNumber;
            video_.push_back(video.get());
            all_.push_back(video.get());
            owned_.push_back(std::move(video));
            continue;
        }
        }
        // A failed audio open is sorted into three cases. An LPCM request that does not match
        // refuses the whole configuration. An unsupported LPCM layout records the file (a later
        // one overwrites an earlier one). Any other failure is noted as an input without units,
        // where the first name is kept.
        if (!audio->Open(audioNumber)) {
            auto* lpcm = dynamic_cast<LpcmStream*>(audio.get());
            if (lpcm != nullptr && lpcm->RequestMismatch())
                configurationRefused_ = true;
            else if (lpcm != nullptr && lpcm->LayoutUnsupported())
                unsupportedLpcm_ = input.reader->FileName();
            else
                NoteInputWithoutUnits(input.reader->FileName());
            continue;
        }
        ++audioNumber;
        audio_.push_back(audio.get());
        all_.push_back(audio.get());
        owned_.push_back(std::move(audio));
    }
}

// Stills runs accept only video, handled by AddStillsVideo, and MPEG audio. Any other sound is
// refused rather than left out.
void Multiplexor::CreateStillsStreams() {
    int audioNumber = 0;
    size_t videoIndex = 0;
    std::vector<VcdStillsStream*> vcdStills;
    for (JobStream& input : job_.inputStreams) {
        FileBitReader* reader = input.reader.get();
        if (input.format == StreamFormat::MpegVideo) {
            AddStillsVideo(input, videoIndex++, vcdStills);
        } else if (input.format == StreamFormat::MpegAudio) {
            if (audioNumber >= StreamNumberLimit(input.format)) {
                configurationRefused_ = true;
                continue;
            }
            auto audio = std::make_unique<MpegAudioStream>(reader, this);
            if (!audio->Open(audioNumber)) {
                NoteInputWithoutUnits(input.reader->FileName());
                continue;
            }
            ++audioNumber;
            audio_.push_back(audio.get());
            all_.push_back(audio.get());
            owned_.push_back(std::move(audio));
        } else {
            // Dropping the sound would leave a run that looks complete and is silent.
            RefuseStillsInput(MuxStatus::SoundNotCarried,
                              input.reader->FileName() + " is " + StreamFormatName(input.format));
        }
    }
    // Two VCD stills streams can only be one standard-size and one high-resolution stream, since
    // AddStillsVideo refuses a second of either size; each stream learns of the other.
    if (vcdStills.size() == 2) {
        vcdStills[0]->PairWith(vcdStills[1]);
        vcdStills[1]->PairWith(vcdStills[0]);
    }
}

void Multiplexor::AddStillsVideo(JobStream& input, size_t videoIndex,
                                 std::vector<VcdStillsStream*>& vcdStills) {
    // The stream number is the count of stills already accepted. The format-7 check uses
    // videoIndex, which counts video inputs, so a second input is refused even if the first failed
    // to open.
    const VideoParams& params = job_.videoParams.at(videoIndex);
    // The super video CD holds one stills stream; the video CD a standard and a
    // high-resolution one.
    if (params_.muxFormat == 7 && videoIndex > 0) {
        RefuseStillsInput(MuxStatus::SecondStillsVideo, input.reader->FileName());
        return;
    }
    FileBitReader* reader = input.reader.get();
    std::unique_ptr<StillsStream> stills;
    if (params_.muxFormat == 6)
        stills = std::make_unique<VcdStillsStream>(reader, params, this);
    else
        stills = std::make_unique<SvcdStillsStream>(reader, params, this);
    // A stills stream that cannot open is dropped and its name noted; the refusal in Prepare then
    // names it.
    if (!stills->Open(static_cast<int>(video_.size()))) {
        NoteInputWithoutUnits(input.reader->FileName());
        return;
    }
    if (params_.muxFormat == 6) {
        auto* vcd = static_cast<VcdStillsStream*>(stills.get());
        // Two stills of one size would share a stream id: one stream mixing both files.
        const bool sizeTaken = std::any_of(vcdStills.begin(), vcdStills.end(), [&](const VcdStillsStream* s) {
            return s->IsStandardSize() == vcd->IsStandardSize();
        });
        if (sizeTaken) {
            RefuseStillsInput(MuxStatus::StillsSizeTaken,
                              input.reader->FileName() + " is a second " + vcd->SizeName() + " one");
            return;
        }
        vcdStills.push_back(vcd);
    }
    video_.push_back(stills.get());
    all_.push_back(stills.get());
    owned_.push_back(std::move(stills));
}

std::vector<const PesStream*> Multiplexor::AsPes(const std::vector<ElementaryStream*>& streams) const {
    return {streams.begin(), streams.end()};
}

// Returns the bytes left for elementary data in one packet under the headers currently chosen,
// after the stream's own sub-stream header is taken off.
int Multiplexor::PacketPayloadFor(const PesStream& stream, bool buffers, bool pts, bool dts) const {
    return writer_->PayloadSpace(stream, currentSystem_, currentPack_, buffers, pts, dts) -
           stream.SubstreamHeaderSize();
}

// Multiplies before dividing, so no precision is lost per sector. For example, 2048 bytes at
// 1,260,000 bytes/s lands about 1.625 ms of clock after clockStart.
int64_t Multiplexor::ScrOfBytePosition(uint64_t position) const {
    return params_.clockStart + static_cast<int64_t>(position) * kClock / muxRate_;
}

// The pack header is rebuilt on each call, so it always carries the current scr_ and rateBound_.
void Multiplexor::RefreshHeaders() {
    if (includePackHeader_) {
        writer_->BuildPackHeader(packHeader_, scr_, rateBound_);
        currentPack_ = &packHeader_;
    } else {
        currentPack_ = nullptr;
    }
    // A system header may only follow a pack header directly.
    currentSystem_ = includeSystemHeader_ && includePackHeader_ ? &systemHeader_ : nullptr;
}

void Multiplexor::SetPositionAndScr(uint64_t position) {
    position_ = position;
    scr_ = ScrOfBytePosition(position);
    RefreshHeaders();
}

// Advances by the transport sector size, so SCRs follow the full disc sector. On a VCD, 2352 bytes
// at 176,400 bytes/s is 1/75 s per sector.
void Multiplexor::AdvanceSector() {
    // A system header goes out once; later sectors carry it only when every pack does.
    includeSystemHeader_ = params_.systemHeaderEveryPack;
    SetPositionAndScr(position_ + static_cast<uint64_t>(params_.sectorTransportSize));
}

// Every sector written through here moves the position and SCR on by one sector; the return value
// is the writer's count.
size_t Multiplexor::WriteStreamSector(size_t maximumPayload, PesStream& stream, bool buffers,
                                      int64_t pts, int64_t dts, TimestampKind kind) {
    size_t n = writer_->WriteSector(currentPack_, currentSystem_, maximumPayload, stream, buffers,
                                    false, pts, dts, kind);
    AdvanceSector();
    return n;
}

// The system header is passed in, rather than taken from currentSystem_, so that prefix sectors
// can carry headers built just for them.
void Multiplexor::WritePaddingSector(const HeaderBuffer* system, PesStream& stream) {
    writer_->WriteSector(currentPack_, system, 0, stream, false, false, 0, 0, kNoTimestamps);
    AdvanceSector();
}

// A unit is taken to finish arriving at the end of the current sector. With scr_ 1000, 100 ticks
// per sector and a decode time of 1050, it is 50 ticks late. The worst lateness is kept for the
// warning.
void Multiplexor::NoteUnitDelivered(int64_t decodeTime) {
    const int64_t lateness = scr_ + ticksPerSector_ - decodeTime;
    if (lateness <= 0) return;
    ++lateUnits_;
    worstLateness_ = std::max(worstLateness_, lateness);
}

// Converts the worst lateness from clock ticks to milliseconds.
void Multiplexor::ReportLateUnits() {
    if (lateUnits_ == 0) return;
    job_.warnings.push_back(core::FormatString(
        "%u access units reach the decoder after their decode time, the latest by %.1f ms "
        "(the streams need more than the mux rate or the decoder buffers hold)",
        lateUnits_, static_cast<double>(worstLateness_) * 1000.0 / kClock));
}

// Adds one warning for each audio stream whose scan lost frame sync.
void Multiplexor::ReportEarlySoundEnds() {
    for (const ElementaryStream* s : audio_) {
        const auto* audio = static_cast<const AudioStream*>(s);
        if (!audio->LostFrameSync()) continue;
        job_.warnings.push_back(core::FormatString(
            "the sound of %s ends early: no frame header at byte %llu, after %u frames; the rest is left out",
            audio->FileName().c_str(), static_cast<unsigned long long>(audio->LostSyncAt()), audio->FramesScanned()));
    }
}

// Fills one 2048-byte sector by hand: the 14-byte pack header, the 24-byte DVD system header, then
// two private-stream-2 packets. The first runs from byte 38 to 1024 and the second from 1024 to
// the end. The rest of the sector stays zero.
void Multiplexor::WriteNavPlaceholder() {
    assert(params_.sectorSize == kDvdSectorSize && params_.packetsPerPack == 1);
    uint8_t sector[kDvdSectorSize] = {};
    writer_->BuildPackHeader(packHeader_, scr_, rateBound_);
    std::memcpy(sector, packHeader_.bytes.data(), kNavPackHeaderSize);
    std::memcpy(sector + kNavPackHeaderSize, dvdSystemHeader_.bytes.data(), kNavSystemHeaderSize);
    // The length field counts the bytes after it. The first packet gets 1024 − 38 − 6 = 980 and
    // the second 2048 − 1024 − 6 = 1018.
    auto putPacket = [&](size_t at, size_t end) {
        // 0x100 | id gives the bytes 00 00 01 id, the start code prefix followed by the stream id.
        PutBe32(sector + at, 0x100u | kPrivateStream2);
        PutBe16(sector + at + 4, static_cast<uint32_t>(end - at - 6));
        std::memcpy(sector + at + 6, kNavPacketFlags, sizeof kNavPacketFlags);
    };
    putPacket(kNavFirstPacket, kNavSecondPacket);
    putPacket(kNavSecondPacket, kDvdSectorSize);
    writer_->WriteRaw(sector, sizeof sector);
    AdvanceSector();
}

// Writes a padding sector after a freshly built pack header but does not call AdvanceSector. Run
// calls it once at the end, and AdvanceState calls it between segments.
void Multiplexor::WriteEndSector() {
    writer_->BuildPackHeader(packHeader_, scr_, rateBound_);
    writer_->WriteSector(&packHeader_, nullptr, 0, padding_, false, true, 0, 0, kNoTimestamps);
}

// First skips the transport prefix sectors, then puts each format's system headers in place. For
// some formats the headers go into padding sectors written here, and each of those advances a
// sector. For DVD and unnumbered formats they are stored for later packs to carry.
void Multiplexor::WriteSegmentPrefix() {
    SetPositionAndScr(position_ + static_cast<uint64_t>(params_.transportPrefixSectors) *
                                      static_cast<uint64_t>(params_.sectorTransportSize));
    const bool fixed = !params_.variableBitRate;
    HeaderBuffer prefixHeader;
    switch (params_.muxFormat) {
    case 8: {
        // The private-1 entry is raised to the largest buffer of any private-1 audio stream, so
        // the header never announces less than a stream uses.
        uint32_t private1 = kDvdPrivate1Buffer;
        for (const ElementaryStream* s : audio_)
            if (s->Id() == kPrivateStream1) private1 = std::max(private1, s->BufferSize());
        const PlaceholderStream video(0xB9, 1, kDvdVideoBuffer), mpegAudio(0xB8, 0, kDvdMpegAudioBuffer),
            private1Stream(kPrivateStream1, 1, private1), private2(kPrivateStream2, 1, kDvdPrivate2Buffer);
        writer_->BuildSystemHeader(dvdSystemHeader_, rateBound_, fixed, false, true, true,
                                   {&video, &mpegAudio, &private1Stream, &private2});
        // A copy is kept: RefreshHeaders puts systemHeader_ on packs, and WriteNavPlaceholder
        // copies dvdSystemHeader_ into its sector.
        systemHeader_ = dvdSystemHeader_;
        // The segment's first sector (the first navigation placeholder) carries it.
        includeSystemHeader_ = true;
        RefreshHeaders();
        break;
    }
    // Two prefix sectors: the first lists the video streams over zero padding, and the second
    // lists the audio streams over fillPadding_.
    case 1:
    case 2:
        writer_->BuildSystemHeader(prefixHeader, rateBound_, false, true, true, true, AsPes(video_));
        WritePaddingSector(&prefixHeader, padding_);
        {
            std::vector<const PesStream*> listed = AsPes(audio_);
            writer_->BuildSystemHeader(prefixHeader, rateBound_, false, true, true, true, listed);
        }
        WritePaddingSector(&prefixHeader, fillPadding_);
        break;
    case 4:
    case 5:
        writer_->BuildSystemHeader(prefixHeader, rateBound_, fixed, true, true, true, AsPes(all_));
        WritePaddingSector(&prefixHeader, padding_);
        break;
    case 6:
        writer_->BuildSystemHeader(prefixHeader, rateBound_, false, false, true, true, AsPes(all_));
        WritePaddingSector(&prefixHeader, padding_);
        break;
    case 7:
        writer_->BuildSystemHeader(prefixHeader, rateBound_, false, true, true, true, AsPes(video_));
        WritePaddingSector(&prefixHeader, padding_);
        break;
    // Writes no sector here: the header goes onto the next pack through RefreshHeaders while
    // includeSystemHeader_ is set.
    default:
        writer_->BuildSystemHeader(systemHeader_, rateBound_, fixed, false, true, true, AsPes(all_));
        RefreshHeaders();
        break;
    }
}

// Each segment restarts at byte 0, so its SCRs count again from clockStart; the buffer models are
// emptied to match. The offsets map the reference stream's current DTS to its delay plus the SCR
// after the prefix. For example, DTS 90000, delay 20000 and scr_ 5000 give an offset of −65000, so
// that DTS becomes 25000.
void Multiplexor::StartSegment() {
    for (ElementaryStream* s : all_) s->ClearBufferModel();
    packetsLeft_ = params_.packetsPerPack;
    includePackHeader_ = true;
    includeSystemHeader_ = params_.systemHeaderFirstPack;
    videoFirst_ = params_.segmentStartsWithVideo && !video_.empty();
    SetPositionAndScr(0);
    WriteSegmentPrefix();
    // all_ is not empty here, because Run only steps the state machine while it holds streams.
    const ElementaryStream* reference = video_.empty() ? all_.front() : video_.front();
    const int64_t referenceDts = reference->CurrentUnit().dts;
    for (ElementaryStream* s : video_) s->SetTimestampOffset(videoDelay_ - referenceDts + scr_);
    for (ElementaryStream* s : audio_) s->SetTimestampOffset(audioDelay_ - referenceDts + scr_);
}

// Worked example: a sum of 5,000,000 bits/s scales to 5,075,000, stays there after rounding down
// to a multiple of 50, and becomes 5,076,250 with the margin. That is 634,531 bytes/s, for a rate
// bound of (634,531 + 49) / 50 = 12,691.
void Multiplexor::ComputeMuxRate() {
    uint64_t sum = 0;
    for (const ElementaryStream* s : all_) sum += s->BitRate();
    // 1.5 % above the streams' nominal rates plus a margin, in multiples of 50 bytes/s.
    const int64_t scaled = static_cast<int64_t>(static_cast<double>(sum) * 1.015);
    const int64_t bits = 1250 + scaled / 50 * 50;
    // A job rate other than 0 replaces the derived rate entirely.
    muxRate_ = params_.dataRate != 0 ? params_.dataRate : static_cast<int>(std::min<int64_t>(bits / 8, INT32_MAX));
    // Headers count the rate in units of 50 bytes/s; declaring less than the SCRs advance by
    // would make every pack end after the next one begins.
    rateBound_ = static_cast<uint32_t>((static_cast<int64_t>(muxRate_) + 49) / 50);
}

// Counts the sectors to send before the first decode: one, plus a share of each video buffer
// (stills 1.02 × buffer + 2 sectors, VBR 3/4, CBR 5/6), plus one per audio stream. For DVD VBR
// with a 237,568-byte buffer and one audio stream, that is 1 + 87 + 1 = 89 sectors. At 1,260,000
// bytes/s this is about 0.145 s.
void Multiplexor::ComputeStartupDelay() {
    int64_t sectors = 1;
    for (const ElementaryStream* s : video_) {
        const int64_t buffer = s->BufferSize();
        const int64_t size = params_.sectorSize;
        if (params_.StillsFormat())
            sectors += static_cast<int64_t>(1.02 * static_cast<double>(buffer)) / size + 2;
        else if (params_.variableBitRate)
            sectors += buffer * 3 / (size * 4);
        else
            sectors += buffer * 5 / (size * 6);
    }
    sectors += static_cast<int64_t>(audio_.size());
    const int64_t delay = sectors * params_.sectorTransportSize * kClock / muxRate_;
    videoDelay_ += delay;
    audioDelay_ += delay;
    if (!video_.empty()) {
        const AccessUnit& first = video_.front()->CurrentUnit();
        // Audio is also held back by the first picture's PTS−DTS gap, so sound starts with the
        // first displayed picture rather than the first decoded one.
        audioDelay_ += first.pts - first.dts;
    }
}

// Refuses a rate below 50 bytes/s or a rate bound wider than 22 bits. It also refuses any stream
// whose buffer cannot hold its largest packet payload, or whose smallest payload leaves less than
// 48 bytes after the sub-stream header.
bool Multiplexor::ConfigurationIsMuxable() const {
    if (muxRate_ < 50 || rateBound_ > static_cast<uint32_t>(kMaxRateBound)) return false;
    for (const ElementaryStream* s : all_) {
        if (static_cast<int64_t>(s->BufferSize()) <= s->MaxPacketPayload()) return false;
        if (s->MinPacketPayload() - s->SubstreamHeaderSize() < kMinimumUsefulPayload) return false;
    }
    return true;
}

MuxStatus Multiplexor::Prepare() {
    // A stream that yields no complete unit takes no part.
    auto withoutUnit = [](ElementaryStream* s) { return !s->AdvanceAccessUnit(); };
    for (ElementaryStream* s : all_)
        if (withoutUnit(s)) {
            NoteInputWithoutUnits(s->FileName());
            video_.erase(std::remove(video_.begin(), video_.end(), s), video_.end());
            audio_.erase(std::remove(audio_.begin(), audio_.end(), s), audio_.end());
        }
    // all_ is rebuilt from the streams kept; the stable sort by position in owned_ restores input
    // order, which ChooseStream uses to break DTS ties.
    all_.clear();
    for (ElementaryStream* s : video_) all_.push_back(s);
    for (ElementaryStream* s : audio_) all_.push_back(s);
    std::stable_sort(all_.begin(), all_.end(), [&](ElementaryStream* a, ElementaryStream* b) {
        return IndexOf(a) < IndexOf(b);
    });
    // A run cancelled before its first picture still leaves a (minimal) program stream.
    if (configurationRefused_) return MuxStatus::BadConfiguration;
    if (NamedInputFailure()) return MuxStatus::InputUnreadable;
    if (!unsupportedLpcm_.empty()) {
        job_.failedInput = unsupportedLpcm_;
        return MuxStatus::LpcmLayoutUnsupported;
    }
    if (stillsRefusal_ != MuxStatus::Ok) {
        job_.failedInput = stillsRefusedInput_;
        return stillsRefusal_;
    }
    // A scanner stopped by the cancel event yields no unit either; that run is no failure.
    if (!platform::IsCancelled(job_.cancel)) {
        if (!inputWithoutUnits_.empty()) {
            job_.failedInput = inputWithoutUnits_;
            return MuxStatus::InputWithoutUnits;
        }
        // A stills run without a picture would have nothing to show.
        if ((job_.requireVideo || params_.dvdVideo || params_.StillsFormat()) && video_.empty())
            return MuxStatus::NoVideo;
        if (params_.dvdVideo && video_.size() > 1) return MuxStatus::SeveralVideos;
    }

    // Scratch headers with zero SCR and rate exist only so their sizes can be measured for the
    // payload bounds.
    HeaderBuffer scratchPack;
    HeaderBuffer scratchSystem;
    writer_->BuildPackHeader(scratchPack, 0, 0);
    if (params_.systemHeaderEveryPack)
        writer_->BuildSystemHeader(scratchSystem, 0, false, true, true, true, AsPes(all_));
    for (ElementaryStream* s : all_) {
        const bool buffersAlways = s->IsVideo() ? params_.buffersEveryVideoPacket : params_.buffersEveryAudioPacket;
        // The first bound uses no pack or system header, no buffer fields and only the timestamp
        // audio always carries. The second adds every header, buffer and timestamp field a packet
        // of this stream may have.
        s->SetPacketPayloadBounds(
            writer_->PayloadSpace(*s, nullptr, nullptr, false, !s->IsVideo(), false),
            writer_->PayloadSpace(*s, params_.systemHeaderEveryPack ? &scratchSystem : nullptr, &scratchPack,
                                  buffersAlways, true, s->IsVideo()));
    }
    ComputeMuxRate();
    if (!ConfigurationIsMuxable()) return MuxStatus::BadConfiguration;
    for (ElementaryStream* s : video_) static_cast<VideoStream*>(s)->ComputeMaxBufferDelay(muxRate_);
    ComputeStartupDelay();
    // Clock ticks that one transport sector takes at the mux rate. NoteUnitDelivered and
    // LetTimePass use it.
    ticksPerSector_ = static_cast<int64_t>(params_.sectorTransportSize) * kClock / muxRate_;
    if (!writer_->OpenFile()) return OutputFailure();
    return MuxStatus::Ok;
}

// The output is named in the result with the reason, as a failed input is.
MuxStatus Multiplexor::OutputFailure() {
    // Produces either "<output> is one of the inputs" or "<output>: <reason>".
    job_.failedInput = writer_->CurrentName() +
                       (writer_->RefusedAnInput() ? " is one of the inputs" : ": " + writer_->FailureReason());
    return MuxStatus::OutputFailed;
}

// Returns the position in owned_; a stream not found gets owned_.size(), which sorts after every
// owned one.
size_t Multiplexor::IndexOf(const ElementaryStream* s) const {
    for (size_t i = 0; i < owned_.size(); ++i)
        if (owned_[i].get() == s) return i;
    return owned_.size();
}

// Only the first input without units is kept; later ones leave it unchanged.
void Multiplexor::NoteInputWithoutUnits(const std::string& name) {
    if (inputWithoutUnits_.empty()) inputWithoutUnits_ = name;
}

void Multiplexor::RefuseStillsInput(MuxStatus why, const std::string& what) {
    // The first stills refusal wins; later ones are ignored.
    if (stillsRefusal_ != MuxStatus::Ok) return;
    stillsRefusal_ = why;
    stillsRefusedInput_ = what;
}

const FileBitReader* Multiplexor::FailedInput() const {
    // Every input counts, one left out for yielding no unit too: its read may be why.
    for (const JobStream& input : job_.inputStreams)
        if (input.reader->ReadFailed()) return input.reader.get();
    return nullptr;
}

bool Multiplexor::NamedInputFailure() {
    if (const FileBitReader* failed = FailedInput()) {
        job_.failedInput = failed->FileName() + ": " + failed->FailureReason();
        return true;
    }
    if (stalledInput_.empty()) return false;
    job_.failedInput = stalledInput_ + ": it ended early";
    return true;
}

// Returns the latest presentation end over all video streams, in output time with each stream's
// offset added; 0 when there is no video.
int64_t Multiplexor::VideoPresentationEnd() const {
    int64_t end = 0;
    for (const ElementaryStream* s : video_)
        end = std::max(end, static_cast<const VideoStream*>(s)->PresentationEnd() + s->TimestampOffset());
    return end;
}

// Picks the stream with the earliest DTS in output time among those that can send at scr_; only
// video is eligible while videoFirst_ is set. The strict comparison keeps the earlier stream in
// all_ on ties. Returns null when none can send.
ElementaryStream* Multiplexor::ChooseStream() {
    ElementaryStream* best = nullptr;
    int64_t bestDts = 0;
    for (ElementaryStream* s : all_) {
        if (videoFirst_ && !s->IsVideo()) continue;
        if (!s->CanMuxAt(scr_)) continue;
        const int64_t dts = s->CurrentUnit().dts + s->TimestampOffset();
        if (best == nullptr || dts < bestDts) {
            best = s;
            bestDts = dts;
        }
    }
    return best;
}

// AdvanceSector writes nothing, so this moves only the position and SCR. It always takes one
// sector, then up to five more while the earliest buffer removal lies beyond the next sector. For
// example, with 100 ticks per sector, scr_ 1000 and removal due at 1450, it stops at 1400.
void Multiplexor::LetTimePass() {
    AdvanceSector();
    int64_t next = 0;
    for (const ElementaryStream* s : all_) {
        const int64_t due = s->NextBufferRemovalTime();
        if (next == 0 || due < next) next = due;
    }
    for (int i = 0; i < 5 && next > scr_ + ticksPerSector_; ++i) AdvanceSector();
}

bool Multiplexor::AnyVideoComplete() const {
    return std::any_of(video_.begin(), video_.end(), [](const ElementaryStream* s) { return s->IsComplete(); });
}

bool Multiplexor::AllComplete() const {
    return std::all_of(all_.begin(), all_.end(), [](const ElementaryStream* s) { return s->IsComplete(); });
}

bool Multiplexor::AllRunOutsFinished() const {
    return std::all_of(all_.begin(), all_.end(), [](const ElementaryStream* s) { return s->RunOutFinished(); });
}

// Returns false to end the run. In the running-out state it waits until every stream has finished
// its run-out. After the final run-out it stops. Otherwise it closes the segment with an end
// sector, starts the next file and restarts the segment.
bool Multiplexor::AdvanceState(State& state) {
    switch (state) {
    case State::SegmentStart:
        StartSegment();
        state = State::Muxing;
        return true;
    case State::Muxing: {
        const ElementaryStream* video = video_.empty() ? nullptr : video_.front();
        const AccessUnit* next = video ? video->PeekNextAccessUnit() : nullptr;
        // A full segment continues in the next file without StartSegment; only a sequence end that
        // has a following unit starts a run-out to that unit's PTS.
        if (writer_->SegmentFull()) {
            writer_->StartNextSegment();
        } else if (params_.splitAtSequenceEnd && video && video->CurrentUnit().sequenceEnd &&
                   !video->IsComplete() && next != nullptr) {
            runOutPts_ = next->pts + video->TimestampOffset();
            runningOut_ = true;
            state = State::RunningOut;
        }
        return true;
    }
    case State::RunningOut:
        if (!AllRunOutsFinished()) return true;
        if (finalRunOut_) return false;
        WriteEndSector();
        if (!writer_->StartNextSegment()) return false;
        runningOut_ = false;
        StartSegment();
        state = State::Muxing;
        return true;
    }
    return false;
}

// A pack header goes only on the first packet of a pack: with 3 packets per pack, packetsLeft_
// counts 3, 2, 1 and the header comes at 3. Buffer models drain to scr_ before the choice, so
// CanMuxAt sees what has been decoded by then.
bool Multiplexor::MuxOneSector() {
    includePackHeader_ = packetsLeft_ == params_.packetsPerPack;
    RefreshHeaders();
    for (ElementaryStream* s : all_) s->DrainBufferTo(scr_);
    ElementaryStream* chosen = ChooseStream();
    if (chosen != nullptr) {
        videoFirst_ = false;
        // No byte for a unit that is not complete: the input changed or cannot be read.
        if (chosen->RefillAndWriteSector() == 0) {
            // The stalled file is reported as an unreadable input by NamedInputFailure.
            stalledInput_ = chosen->FileName();
            return false;
        }
    } else if (params_.variableBitRate) {
        LetTimePass();
        // The skipped time lies between packs: a pack's packets follow each other at its rate.
        packetsLeft_ = params_.packetsPerPack;
    } else {
        // Fixed-rate streams may not skip time, so an idle sector is filled with padding.
        WritePaddingSector(currentSystem_, padding_);
    }
    // Idle VBR time is not counted as a packet, since it already reset the pack count.
    if (chosen != nullptr || !params_.variableBitRate) {
        if (--packetsLeft_ == 0) packetsLeft_ = params_.packetsPerPack;
    }
    includeSystemHeader_ = params_.systemHeaderEveryPack;
    return true;
}

// Before each step, a completed video starts the final run-out at the video's presentation end,
// unless sound is meant to outlast video. The loop stops on completion, cancellation, an output
// failure or an input read failure.
MuxStatus Multiplexor::Run() {
    MuxStatus status = Prepare();
    if (status != MuxStatus::Ok) {
        writer_->CloseFile();
        return status;
    }
    State state = State::SegmentStart;
    while (!all_.empty()) {
        // The video's end does not cut the audio that is to be heard before it.
        if (!finalRunOut_ && !params_.soundOutlastsVideo && AnyVideoComplete()) {
            finalRunOut_ = runningOut_ = true;
            runOutPts_ = VideoPresentationEnd();
            state = State::RunningOut;
        }
        if (AllComplete() || platform::IsCancelled(job_.cancel) || writer_->Failed() || FailedInput()) break;
        if (!AdvanceState(state) || !MuxOneSector()) break;
    }

    // The end sector, the close, Finish and the warnings run however the loop ended. The result
    // takes later causes over earlier ones: an output failure over an input failure, and an input
    // failure over cancellation.
    WriteEndSector();
    const bool closed = writer_->CloseFile();
    for (ElementaryStream* s : all_) s->Finish();
    ReportLateUnits();
    ReportEarlySoundEnds();
    MuxStatus result = platform::IsCancelled(job_.cancel) ? MuxStatus::Cancelled : MuxStatus::Ok;
    if (NamedInputFailure()) result = MuxStatus::InputUnreadable;
    if (!closed || writer_->Failed()) result = OutputFailure();
    // A failed run's output is cut short where it failed; nobody should take it for whole.
    if (result != MuxStatus::Ok && result != MuxStatus::Cancelled) writer_->RemoveWrittenFiles();
    return result;
}

// A job whose inputs already failed returns that status before any multiplexer or output is made.
MuxStatus RunMuxJob(MuxJob& job) {
    if (job.inputStatus != MuxStatus::Ok) return job.inputStatus;
    Multiplexor mux(job);
    return mux.Run();
}

// Returns 0 on success or cancellation, and the MuxStatus value otherwise. Missing names return
// BadConfiguration without logging. Warnings are logged in every other case, and the failure text
// is copied out when a pointer is given.
int RunMultiplexer(const char* outputName, const char* fileA, const char* fileB,
                   platform::ProgressTarget* progress, const platform::ManualResetEvent* cancel,
                   int64_t clockStart, std::string* failure) {
    if (outputName == nullptr || *outputName == '\0' || fileA == nullptr || fileB == nullptr)
        return static_cast<int>(MuxStatus::BadConfiguration);
    MuxJob job;
    job.progress = progress;
    job.cancel = cancel;
    job.SetUp(outputName, fileA, fileB);
    job.clockStart = clockStart;
    MuxStatus status = RunMuxJob(job);
    for (const std::string& warning : job.warnings) core::LogPrintf("Multiplexing into %s: %s\n", outputName, warning.c_str());
    if (status == MuxStatus::Ok || status == MuxStatus::Cancelled) return 0;
    const std::string reason = job.FailureText(status);
    core::LogPrintf("Multiplexing into %s failed: %s\n", outputName, reason.c_str());
    if (failure != nullptr) *failure = reason;
    return static_cast<int>(status);
}

}  // namespace psmux
