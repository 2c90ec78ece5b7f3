// The class id of drvemu.dll's "AddIn.DrvFR": ours, made for the emulator.
#pragma once

#define DRVEMU_CLSID_TEXT L"{2F7C9B4E-8A51-4D3C-9E62-5B1D0A7F3C21}"
#define DRVEMU_CLSID_INIT {0x2f7c9b4e, 0x8a51, 0x4d3c, {0x9e, 0x62, 0x5b, 0x1d, 0x0a, 0x7f, 0x3c, 0x21}}
