// CRC-16 check value of password envelopes and embedded-file passwords: the reflected CRC with
// polynomial 0x8005 (table from 0xA001), initial value 0xFFFF, final value complemented
// (the published CRC-16/USB; "123456789" gives 0xB4C8).
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t Crc16(const void* data, size_t length);
