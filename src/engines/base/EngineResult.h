// Numbers of the engines' results: what Start and the signing roads return
// (see CBaseEngine's "Results") and what an engine's SignDocument adds. One
// numbering for the engines, the core and the command interface; task
// databases and the peers that read them rely on the numbers.
#ifndef TOL_ENGINES_BASE_ENGINERESULT_H
#define TOL_ENGINES_BASE_ENGINERESULT_H

namespace Tollomar {
namespace EngineResult {

constexpr int kDone = 1;              // success; a road: signed
constexpr int kNotReady = 2;          // Initialize, Start: not ready or not allowed; a road: no descriptor
constexpr int kWaiting = 2;           // SignDocument: the remote signature waits for the trust service
constexpr int kDeviceFailed = 3;      // Start: no device session; a road: card or verification failure
constexpr int kFatal = 4;             // a road: fatal error of the document API
constexpr int kDocumentLocked = 4;    // SignDocument: the document cannot be read and written, or is gone
constexpr int kNotTried = 4;          // a capture document's result before its signing was tried
constexpr int kNotRunning = 5;        // a road: the engine is not running, or an API error
constexpr int kNoCertificate = 6;     // Start: no certificate selected
constexpr int kUnavailable = 6;       // Initialize: no settings of the engine; Start: its worker did not
                                      // start; Sign by name: the engine signs no file by name
constexpr int kTransferFailed = 6;    // a road: the result could not be placed
constexpr int kNotSigned = 20;        // a road: left unsigned by the configuration
constexpr int kDocumentFailed = 22;   // SignDocument: the document failed
constexpr int kDocumentRefused = 23;  // SignDocument: the operator refused the document

}  // namespace EngineResult
}  // namespace Tollomar

#endif
