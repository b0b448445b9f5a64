// The limit of a signing session. SessionConstraintMode: the k constants
// below (DOCUMENT_COUNT: limit = documents; TIMESPAN: limit = minutes).
//
// A plain holder: setters store unchanged. No lock.
#ifndef TOL_CONFIG_ENTITIES_CSIGNATURESESSIONCONSTRAINT_H
#define TOL_CONFIG_ENTITIES_CSIGNATURESESSIONCONSTRAINT_H

class CSignatureSessionConstraint {
 public:
  // The modes, as the configuration file's words name them.
  static constexpr int kNone = 1;           // "NONE"
  static constexpr int kDocumentCount = 2;  // "DOCUMENT_COUNT"
  static constexpr int kTimespan = 3;       // "TIMESPAN"
  static constexpr int kEndDate = 4;        // "ENDDATE"
  static constexpr int kAskAtStartup = 5;   // "ASK_AT_STARTUP"

  CSignatureSessionConstraint();
  // A copy of *source; null gives the defaults (kNone, limit 0).
  explicit CSignatureSessionConstraint(const CSignatureSessionConstraint* source);
  virtual ~CSignatureSessionConstraint();

  int GetMode() const { return m_mode; }
  void SetMode(int mode) { m_mode = mode; }
  int GetLimit() const { return m_limit; }
  void SetLimit(int limit) { m_limit = limit; }

 private:
  int m_mode = kNone;
  int m_limit = 0;
};

#endif
