// The block-device size request, which the Windows lab build never grants (see sys/ioctl.h).
#pragma once

#define BLKGETSIZE64 0x80081272ul
