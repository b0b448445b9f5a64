// The limit of a signing session. SessionConstraintMode: 1 NONE,
// 2 DOCUMENT_COUNT (limit = documents), 3 TIMESPAN (limit = minutes),
// 4 ENDDATE, 5 ASK_AT_STARTUP.
//
// A plain holder: setters store unchanged. No lock.
#ifndef TOL_CONFIG_ENTITIES_CSIGNATURESESSIONCONSTRAINT_H
#define TOL_CONFIG_ENTITIES_CSIGNATURESESSIONCONSTRAINT_H

class CSignatureSessionConstraint {
 public:
  CSignatureSessionConstraint();
  // A copy of *source; null gives the defaults (mode 1, limit 0).
  explicit CSignatureSessionConstraint(const CSignatureSessionConstraint* source);
  virtual ~CSignatureSessionConstraint();

  int GetMode() const { return m_mode; }
  void SetMode(int mode) { m_mode = mode; }
  int GetLimit() const { return m_limit; }
  void SetLimit(int limit) { m_limit = limit; }

 private:
  int m_mode = 1;
  int m_limit = 0;
};

#endif
