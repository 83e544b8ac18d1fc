#pragma once

// The point-list library: reads a point-list file and fills a fixed result
// area with its records. Plain C interface.
//
// QORSLF_WebProcess(filePath, key, result) returns
//   1  success: result holds the count and the records;
//   0  the file is missing, unreadable or malformed, or holds more records
//      than the result area can take;
//   2  the file is well formed but was not written with this key.
// The caller zero-fills the result area first; on any return but 1 its
// contents are meaningless. Thread-safe (no shared state).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SLF_MAX_RECORDS 500

// One point: five little-endian IEEE-754 single-precision numbers.
typedef struct SlfRecord {
    float x, y, p, t, z;
} SlfRecord;

// The result area: a 32-bit record count followed by room for 500 records
// of 20 bytes (10004 bytes in all).
typedef struct SlfResultArea {
    uint32_t count;
    unsigned char records[SLF_MAX_RECORDS * 20];
} SlfResultArea;

int QORSLF_WebProcess(const char* filePath, const char* key, void* result);

#ifdef __cplusplus
}
#endif
