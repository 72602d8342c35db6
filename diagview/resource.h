/*
 * resource.h - command and control ids of the viewer's menu and dialog,
 * shared by the resource script and the code.
 */
#ifndef DIAGVIEW_RESOURCE_H
#define DIAGVIEW_RESOURCE_H

/* Menu "MAIN_MENU" */
#define IDM_EXIT                200
#define IDM_PREFERENCES         201
#define IDM_ERASE_ALL           202

/* Dialog "PREFS_DIALOG" */
#define IDC_TYPES_GROUP         100
#define IDC_FATAL               101
#define IDC_NONFATAL            102
#define IDC_WARNING             103
#define IDC_INFO                104
#define IDC_DEBUG               105
#define IDC_APPS_GROUP          110
#define IDC_ORVWIN              111
#define IDC_ORVPM               112
#define IDC_ORVTAK              113
#define IDC_OTHER_APPS          114
#define IDC_DISABLE_ALL         120
#define IDC_LOG_ALL             121

#endif /* DIAGVIEW_RESOURCE_H */
