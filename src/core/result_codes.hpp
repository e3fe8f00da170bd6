#pragma once

// Small integer results used across the engine, the thread messages of a
// worker, and the codes the session passes to the main window through
// MainWindowLink.
namespace vantrel {

inline constexpr int kOk = 0;
inline constexpr int kFail = -1;
inline constexpr int kRefused = -2;          // the peer answered but refused
inline constexpr int kSocketUnusable = -10;  // socket layer unusable
inline constexpr int kInProgress = 10035;    // connection in progress

// Thread messages of a worker (session, outputs, title sources).
inline constexpr unsigned kMsgStart = 1025;         // start/restart a session
inline constexpr unsigned kMsgTitle = 1026;         // session: send the current title to the output
inline constexpr unsigned kMsgTitleRequest = 1027;  // output thread: send the title request in the text
inline constexpr unsigned kMsgWaveData = 0x3C0;     // a capture buffer is full
inline constexpr unsigned kMsgTimer = 0x0113;       // thread timer tick; wParam = timer id

// Status codes (MainWindowLink::PostStatus).
inline constexpr int kStatusConnecting = 1;
inline constexpr int kStatusInitEncoder = 2;
inline constexpr int kStatusInitSound = 3;
inline constexpr int kStatusStreaming = 4;
inline constexpr int kStatusEncoderFormat = 5;
inline constexpr int kStatusServerListening = 6;

// Error codes (MainWindowLink::PostError).
inline constexpr int kErrOutputCreate = 1;
inline constexpr int kErrInvalidPassword = 2;  // has a text, never sent
inline constexpr int kErrStreamSetup = 3;      // has a text, never sent
inline constexpr int kErrEncoderCreate = 4;
inline constexpr int kErrEncoderParams = 5;
inline constexpr int kErrEncoderTransport = 6;
inline constexpr int kErrEncoderQuality = 7;
inline constexpr int kErrEncoderInputSize = 8;
inline constexpr int kErrBufferTooBig = 9;
inline constexpr int kErrSoundOpen = 10;
inline constexpr int kErrSoundHeader = 11;
inline constexpr int kErrSoundPrepare = 12;
inline constexpr int kErrSoundAdd = 13;
inline constexpr int kErrSoundStart = 14;
inline constexpr int kErrSoundBuffer = 15;
inline constexpr int kErrNoServerPort = 16;

// Retry kinds (MainWindowLink::PostRetry).
inline constexpr int kRetryHttp = 0;
inline constexpr int kRetryRtp = 1;

}  // namespace vantrel
