// Identifiers of the options dialog template and its controls (also read by the resource compiler).
#pragma once

#define IDD_OPTIONS 3000
#define IDC_OPT_FOLDER_EDIT 3003
#define IDC_OPT_FOLDER 3006
#define IDC_OPT_EXTRACT 3007
#define IDC_OPT_SEARCH 3008
#define IDC_OPT_FRONTTOBACK 3009
#define IDC_OPT_REGROUP 3010
#define IDC_OPT_ARROW 3011
#define IDC_OPT_CLEAR 3012
