/*
 * Implements the two renderer filters. Each ReceiverFilter owns the single input pin that its
 * concrete constructor creates. The pins accept only RGB24 fixed-size video, or uncompressed
 * 16-bit mono or stereo PCM at 44.1 or 48 kHz. They tell the installed SampleSink the format when
 * a type is set, then pass each sample, video segment start and end of stream to it under the
 * shared receive lock. SetCallback swaps the sink on the pin. Seeking queries go to a CPosPassThru
 * built over the input pin on first request.
 */
#include "reader/receivers.h"

#include <new>

#include "core/log.h"

namespace reader {

using platform::com::E_INVALIDARG;
using platform::com::E_NOTIMPL;
using platform::com::E_OUTOFMEMORY;
using platform::com::E_POINTER;
using platform::com::FAILED;
using platform::com::S_OK;
using platform::dshow::BITMAPINFOHEADER;
using platform::dshow::CAutoLock;
using platform::dshow::FORMAT_VideoInfo;
using platform::dshow::FORMAT_WaveFormatEx;
using platform::dshow::IMediaSeeking;
using platform::dshow::LONG_PTR;
using platform::dshow::MEDIASUBTYPE_PCM;
using platform::dshow::MEDIASUBTYPE_RGB24;
using platform::dshow::MEDIATYPE_Audio;
using platform::dshow::MEDIATYPE_Video;
using platform::dshow::REFERENCE_TIME;
using platform::dshow::VFW_E_INVALIDMEDIATYPE;
using platform::dshow::VFW_S_NO_MORE_ITEMS;
using platform::dshow::VIDEOINFOHEADER;
using platform::dshow::WAVE_FORMAT_EXTENSIBLE;
using platform::dshow::WAVE_FORMAT_PCM;
using platform::dshow::WAVEFORMATEX;

NullSampleSink& NullSampleSink::ForVideo() {
    // The video and audio pins each get their own function-local null sink, built on first call
    // and shared by every pin of that kind.
    static NullSampleSink sink;
    return sink;
}

NullSampleSink& NullSampleSink::ForAudio() {
    static NullSampleSink sink;
    return sink;
}

// ---- ReceiverPin -------------------------------------------------------------------------

ReceiverPin::ReceiverPin(ReceiverFilter* filter, CCritSec* filterLock, CCritSec* receiveLock,
                         HRESULT* hr, const char* name, SampleSink& nullSink)
    : CBaseInputPin(filter, filterLock, hr, name),
      owner_(filter),
      receiveLock_(receiveLock),
      nullSink_(nullSink),
      sink_(&nullSink) {}

HRESULT ReceiverPin::QueryInternalConnections(platform::dshow::IPin**, uint32_t*) {
    return E_NOTIMPL;
}

// The base pin ignores segments; the audio pin keeps this, so only video segment starts reach a
// sink.
HRESULT ReceiverPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// S_FALSE tells the upstream pin that Receive does not block.
HRESULT ReceiverPin::ReceiveCanBlock() { return platform::com::S_FALSE; }

HRESULT ReceiverPin::Receive(IMediaSample* sample) {
    // The receive lock orders samples against NewSegment and EndOfStream, so the sink sees one
    // call at a time.
    CAutoLock lock(*receiveLock_);
    if (sample == nullptr) return E_POINTER;
    // The sink's result is not passed upstream; the sample is reported accepted either way.
    Forward(sample);
    return S_OK;
}

void ReceiverPin::NotifyComplete() {
    // Without a graph there is nobody to tell; the end of stream still succeeds.
    owner_->NotifyEvent(platform::dshow::EC_COMPLETE, S_OK,
                        LONG_PTR(static_cast<platform::dshow::IBaseFilter*>(owner_)));
}

// ---- ReceiverVideoPin --------------------------------------------------------------------

ReceiverVideoPin::ReceiverVideoPin(ReceiverFilter* filter, CCritSec* filterLock,
                                   CCritSec* receiveLock, HRESULT* hr)
    : ReceiverPin(filter, filterLock, receiveLock, hr, "Video", NullSampleSink::ForVideo()) {}

// Any mismatch with the one offered type gives E_INVALIDARG.
HRESULT ReceiverVideoPin::CheckMediaType(const CMediaType* type) {
    if (type == nullptr) return E_POINTER;
    if (!(type->majortype == MEDIATYPE_Video)) return E_INVALIDARG;
    if (!type->bFixedSizeSamples) return E_INVALIDARG;
    if (!(type->subtype == MEDIASUBTYPE_RGB24)) return E_INVALIDARG;
    return S_OK;
}

// The sink reads the picture geometry from the format block, so a type without a complete
// VIDEOINFOHEADER is refused here rather than handed on to be misread.
HRESULT ReceiverVideoPin::SetMediaType(const CMediaType* type) {
    if (type == nullptr) return E_POINTER;
    // info stays null unless the format block is tagged VIDEOINFOHEADER.
    const auto* info = type->formattype == FORMAT_VideoInfo ? type->FormatAs<VIDEOINFOHEADER>() : nullptr;
    // Positive height only: the sink takes every picture as bottom-up rows.
    if (info == nullptr || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight <= 0 ||
        info->bmiHeader.biBitCount != 24) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    // The sink hears the format before the base pin stores the type.
    Sink()->OnVideoFormat(type);
    return CBaseInputPin::SetMediaType(type);
}

// Offers RGB24 with fixed-size samples; the upstream pin supplies the format block.
HRESULT ReceiverVideoPin::GetMediaType(int position, CMediaType* type) {
    // Only position 0 exists, so enumeration ends after one type.
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    if (type == nullptr) return E_POINTER;
    type->Clear();
    type->majortype = MEDIATYPE_Video;
    type->subtype = MEDIASUBTYPE_RGB24;
    type->bFixedSizeSamples = 1;
    return S_OK;
}

HRESULT ReceiverVideoPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) {
    // Only the segment start reaches the sink; the stop time and rate are dropped.
    CAutoLock lock(*receiveLock_);
    Sink()->OnVideoSegment(start);
    return S_OK;
}

HRESULT ReceiverVideoPin::EndOfStream() {
    // The log line is written before the lock is taken, even while a sample is still being
    // delivered.
    core::LogPrintf("  ReceiverVideoPin - EndOfStream\n");
    CAutoLock lock(*receiveLock_);
    NotifyComplete();
    return S_OK;
}

HRESULT ReceiverVideoPin::Forward(IMediaSample* sample) { return Sink()->OnVideoSample(sample); }

// ---- ReceiverAudioPin --------------------------------------------------------------------

ReceiverAudioPin::ReceiverAudioPin(ReceiverFilter* filter, CCritSec* filterLock,
                                   CCritSec* receiveLock, HRESULT* hr)
    : ReceiverPin(filter, filterLock, receiveLock, hr, "Audio", NullSampleSink::ForAudio()) {}

HRESULT ReceiverAudioPin::CheckMediaType(const CMediaType* type) {
    if (type == nullptr) return E_POINTER;
    if (!(type->majortype == MEDIATYPE_Audio)) return E_INVALIDARG;
    const WAVEFORMATEX* format =
        type->formattype == FORMAT_WaveFormatEx ? type->FormatAs<WAVEFORMATEX>() : nullptr;
    if (format == nullptr) return E_INVALIDARG;
    if (type->bTemporalCompression) return E_INVALIDARG;
    // The extensible tag is accepted on its own, without looking at its sub-format.
    if (format->wFormatTag != WAVE_FORMAT_PCM && format->wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        return E_INVALIDARG;
    }
    if (format->nChannels != 1 && format->nChannels != 2) return E_INVALIDARG;
    // A 22050 Hz source is refused here, before any format reaches the sink.
    if (format->nSamplesPerSec != 48000 && format->nSamplesPerSec != 44100) return E_INVALIDARG;
    if (format->wBitsPerSample != 16) return E_INVALIDARG;
    return S_OK;
}

HRESULT ReceiverAudioPin::SetMediaType(const CMediaType* type) {
    if (type == nullptr) return E_POINTER;
    // Only the format block's presence is checked here; its values were checked by CheckMediaType.
    if (!(type->formattype == FORMAT_WaveFormatEx) || type->FormatAs<WAVEFORMATEX>() == nullptr) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    Sink()->OnAudioFormat(type);
    return CBaseInputPin::SetMediaType(type);
}

HRESULT ReceiverAudioPin::GetMediaType(int position, CMediaType* type) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    if (type == nullptr) return E_POINTER;
    type->Clear();
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    return S_OK;
}

HRESULT ReceiverAudioPin::EndOfStream() {
    CAutoLock lock(*receiveLock_);
    // EC_COMPLETE goes out before the sink is told the audio has ended.
    NotifyComplete();
    Sink()->OnAudioEndOfStream();
    return S_OK;
}

HRESULT ReceiverAudioPin::Forward(IMediaSample* sample) { return Sink()->OnAudioSample(sample); }

// ---- ReceiverFilter ----------------------------------------------------------------------

ReceiverFilter::ReceiverFilter(IUnknown* outer, const GUID& clsid)
    : CBaseFilter(outer, &filterLock_, clsid) {}

ReceiverFilter::~ReceiverFilter() {
    // The filter owns both objects; the pass-through exists only after a seeking query.
    delete inputPin_;
    delete positionPassThru_;
}

void ReceiverFilter::AdoptPin(ReceiverPin* pin, HRESULT* hr) {
    inputPin_ = pin;
    // hr may already hold the pin constructor's result, and a failed allocation overwrites it.
    if (pin == nullptr && hr != nullptr) *hr = E_OUTOFMEMORY;
}

HRESULT ReceiverFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    // The filter lock makes the lazy pass-through creation happen once when queries race.
    CAutoLock lock(filterLock_);
    if (riid == IReceiverFilter::kIid) {
        return platform::com::GetInterface(static_cast<IReceiverFilter*>(this), object);
    }
    if (riid == IMediaSeeking::kIid) {
        if (positionPassThru_ == nullptr) {
            HRESULT hr = S_OK;
            // The pass-through is aggregated under the filter's owner, so seeking calls are routed
            // through the input pin to the upstream filter.
            auto* passThru = new (std::nothrow) CPosPassThru(GetOwner(), &hr, inputPin_);
            if (passThru == nullptr) return E_OUTOFMEMORY;
            if (FAILED(hr)) {
                // The member stays null on failure, so a later query tries again.
                delete passThru;
                return hr;
            }
            positionPassThru_ = passThru;
        }
        return positionPassThru_->NonDelegatingQueryInterface(riid, object);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

HRESULT ReceiverFilter::SetCallback(SampleSink* sink) {
    // Without a pin the sink is silently dropped, and S_OK is still returned.
    if (inputPin_ != nullptr) inputPin_->SetSink(sink);
    return S_OK;
}

CBasePin* ReceiverFilter::GetPin(int n) { return n == 0 ? inputPin_ : nullptr; }

HRESULT ReceiverFilter::Stop() {
    // The lock is the same one handed to CBaseFilter and to the pin at construction.
    CAutoLock lock(filterLock_);
    return CBaseFilter::Stop();
}

HRESULT ReceiverFilter::Pause() {
    CAutoLock lock(filterLock_);
    return CBaseFilter::Pause();
}

HRESULT ReceiverFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(filterLock_);
    return CBaseFilter::Run(start);
}

ReceiverVideo::ReceiverVideo(IUnknown* outer, HRESULT* hr) : ReceiverFilter(outer, CLSID_ReceiverVideo) {
    // The pin shares the filter's two locks; the filter lock guards state changes and the receive
    // lock guards deliveries.
    AdoptPin(new (std::nothrow) ReceiverVideoPin(this, &filterLock_, &receiveLock_, hr), hr);
}

ReceiverAudio::ReceiverAudio(IUnknown* outer, HRESULT* hr) : ReceiverFilter(outer, CLSID_ReceiverAudio) {
    AdoptPin(new (std::nothrow) ReceiverAudioPin(this, &filterLock_, &receiveLock_, hr), hr);
}

}  // namespace reader
