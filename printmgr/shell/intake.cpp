/* STUB until the intake is written. */
#include "shell.h"
Queue *g_apQueue[MAX_QUEUES];
