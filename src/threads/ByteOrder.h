#pragma once
// Convert a value in place from host byte order to little-endian: a byte reversal on a
// big-endian host, nothing on a little-endian one. The event record and the firewall code
// rely on the little-endian result, whatever the host.

void littleEndianShort(short* value);
void ulittleEndianShort(unsigned short* value);
void littleEndianInt(int* value);
void ulittleEndianInt(unsigned int* value);
void littleEndianLongLong(long long* value);
void ulittleEndianLongLong(unsigned long long* value);
