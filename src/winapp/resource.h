// The program's resources by number, shared by the resource script and the code. Plain macros:
// the resource compiler reads no C++.
#pragma once

#define IDI_TARV_UPDATER 101
#define IDB_SIDE_PICTURE 130
#define IDW_SUCCESS 140
