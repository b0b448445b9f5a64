// Base64 (RFC 4648 alphabet, "=" padding) between buffers. Encoded text has "\r\n" after every 76 characters of full groups;
// the decoder skips every character outside the alphabet and "=".
#ifndef TOL_UTIL_CBASE64_H
#define TOL_UTIL_CBASE64_H

// No state; each call works only on what it is given.
class CBase64 {
 public:
  CBase64() {}

  // Size for EncodeBuffer of n bytes, terminating zero included; 0 when it
  // would not fit an unsigned int.
  unsigned int CalculateRecquiredEncodeOutputBufferSize(unsigned int n);
  // Size for DecodeBuffer of the text: exactly the bytes it will write.
  unsigned int CalculateRecquiredDecodeOutputBufferSize(char* text);
  // Four characters for 1 to 3 bytes (padded); other counts write nothing.
  void EncodeByteTriple(char* bytes, unsigned int count, char* out);
  // Bytes of one quartet (1 to 3), by the "=" at positions 3 and 2.
  int DecodeByteQuartet(char* quartet, char* out);
  // out must hold CalculateRecquiredEncodeOutputBufferSize(n) bytes.
  void EncodeBuffer(char* data, unsigned int n, char* out);
  // Returns the bytes written (no terminating zero). A final group of
  // fewer than four characters is dropped.
  unsigned int DecodeBuffer(const char* text, char* out);
  // *buffer receives a zero-filled calloc block of the size returned (null
  // when it cannot be had); the caller frees it.
  unsigned int CreateMatchingEncodingBuffer(unsigned int n, char** buffer);
  unsigned int CreateMatchingDecodingBuffer(char* text, char** buffer);
};

#endif
