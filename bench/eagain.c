/*
 * eagain.c - a model of a parallel printer that is busy, for the
 * benchmark's stalled-write line: loaded into the print manager's Wine
 * process (LD_PRELOAD), it makes every write(2) to the device named by
 * ORV_EAGAIN_DEVICE fail with EAGAIN while the file ORV_EAGAIN_FLAG exists.
 * The flag may hold a number of bytes: the printer goes busy only once the
 * process has written that many to the device in all (the write that
 * crosses it is taken in part, as lp does), so a test can stop it in the
 * middle of a copy.
 *
 * With ORV_EAGAIN_SINK set, the device is taken for a stand-in that cannot
 * be polled at all, as lp (which has no poll of its own) really is for the
 * wineserver: point the port at /dev/zero, and what the print manager
 * writes to it goes on to the FIFO named by ORV_EAGAIN_SINK (refused with
 * EAGAIN too while that is full).
 * poll(2) on the device still says it can be written, as it does for the
 * Linux lp driver (which has no poll of its own) while the printer is busy
 * and a non-blocking write is refused.
 *
 * Built for the i386 Wine loader with no C run-time files of its own (a
 * 64-bit machine often has none for i386):
 *   gcc -m32 -O2 -shared -fPIC -nostdlib -o eagain.so eagain.c \
 *       /lib/i386-linux-gnu/libc.so.6
 * so it declares the few libc functions it uses itself.
 */
typedef unsigned int size_t;
typedef int ssize_t;

extern int *__errno_location(void);
extern char *getenv(const char *);
extern ssize_t readlink(const char *, char *, size_t);
extern int access(const char *, int);
extern int snprintf(char *, size_t, const char *, ...);
extern int strcmp(const char *, const char *);
extern int open(const char *, int, ...);
extern ssize_t read(int, void *, size_t);
extern int close(int);

#define O_WRONLY_NO     01
#define O_NONBLOCK_NO   04000
extern void *dlsym(void *, const char *);

#define RTLD_NEXT   ((void *)-1l)
#define EAGAIN_NO   11

typedef ssize_t (*WRITEFN)(int, const void *, size_t);

static unsigned long long s_total;     /* written to the device so far */

/* The flag's number (0 when it holds none). */
static unsigned long long busy_after(const char *flag)
{
    char text[32];
    unsigned long long n = 0;
    int fd = open(flag, 0);
    if (fd < 0)
        return 0;
    ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; i++)
        n = n * 10 + (unsigned long long)(text[i] - '0');
    return n;
}

/* Whether fd is the device. */
static int is_device(int fd, const char *device)
{
    char link[40], target[512];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    return strcmp(target, device) == 0;
}

ssize_t write(int fd, const void *buf, size_t count)
{
    static WRITEFN real_write;
    if (real_write == 0)
        real_write = (WRITEFN)dlsym(RTLD_NEXT, "write");
    const char *device = getenv("ORV_EAGAIN_DEVICE");
    const char *flag = getenv("ORV_EAGAIN_FLAG");
    if (device == 0 || flag == 0 || !is_device(fd, device))
        return real_write(fd, buf, count);
    if (access(flag, 0) == 0) {
        unsigned long long after = busy_after(flag);
        if (s_total >= after) {
            *__errno_location() = EAGAIN_NO;
            return -1;
        }
        if (count > after - s_total)
            count = (size_t)(after - s_total);
    }
    const char *sink = getenv("ORV_EAGAIN_SINK");
    static int s_sink = -1;
    if (sink != 0 && s_sink < 0 && (s_sink = open(sink, O_WRONLY_NO | O_NONBLOCK_NO)) < 0) {
        *__errno_location() = EAGAIN_NO;
        return -1;
    }
    ssize_t done = real_write(sink != 0 ? s_sink : fd, buf, count);
    if (done > 0)
        s_total += (unsigned long long)done;
    return done;
}
