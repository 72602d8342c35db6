/*
 * refuse.c - a printer that is there but refuses data: loaded into a Wine
 * process (LD_PRELOAD), it makes every write(2) to a device node whose
 * path P lies under ORV_REFUSE_DIR fail with an error while the file
 * "P.refuse" exists; the file holds the error number (EIO when empty).
 *
 * This is what the Linux lp driver does for a non-blocking writer (Wine
 * opens a device for overlapped I/O that way) while the printer is off
 * line, out of paper or in error: the write fails at once with EIO (off
 * line, error) or ENOSPC (paper out), and poll(2) still says it can be
 * written.  usblp fails a write with EIO once the printer ended a transfer
 * with an error.  The device stays where it is: opening it again works.
 *
 * Built once for each loader, so that one LD_PRELOAD entry with ld.so's
 * $LIB in it serves the i386 Wine processes and every 64-bit program the
 * Wine scripts start alike, with no C run-time files (a 64-bit machine often
 * has no i386 ones):
 *   gcc -m32 -O2 -shared -fPIC -nostdlib -o DIR/lib/i386-linux-gnu/refuse.so \
 *       refuse.c /lib/i386-linux-gnu/libc.so.6
 *   gcc -O2 -shared -fPIC -nostdlib -o DIR/lib/x86_64-linux-gnu/refuse.so \
 *       refuse.c /lib/x86_64-linux-gnu/libc.so.6
 * (refuse.py does this), so it declares the few libc functions it uses.
 */
typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ssize_t;

extern int *__errno_location(void);
extern char *getenv(const char *);
extern ssize_t readlink(const char *, char *, size_t);
extern int open(const char *, int, ...);
extern ssize_t read(int, void *, size_t);
extern int close(int);
extern int snprintf(char *, size_t, const char *, ...);
extern int strncmp(const char *, const char *, size_t);
extern size_t strlen(const char *);
extern void *dlsym(void *, const char *);

#define RTLD_NEXT   ((void *)-1l)
#define EIO_NO      5
#define ENOENT_NO   2

typedef ssize_t (*WRITEFN)(int, const void *, size_t);

/* The error to fail a write to fd with, 0 to let it through. */
static int RefusedWith(int fd)
{
    const char *dir = getenv("ORV_REFUSE_DIR");
    if (dir == 0 || *dir == '\0')
        return 0;
    char link[40], path[600];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    /* Room for the ".refuse" added below. */
    ssize_t n = readlink(link, path, sizeof(path) - 8);
    size_t cchDir = strlen(dir);
    if (n <= 0 || (size_t)n <= cchDir || strncmp(path, dir, cchDir) != 0 || path[cchDir] != '/')
        return 0;
    snprintf(path + n, sizeof(path) - (size_t)n, ".refuse");
    int saved = *__errno_location();
    int fdFlag = open(path, 0);
    if (fdFlag < 0) {
        *__errno_location() = saved;
        return 0;
    }
    char text[12];
    ssize_t cb = read(fdFlag, text, sizeof(text) - 1);
    close(fdFlag);
    int err = 0;
    for (ssize_t i = 0; i < cb && text[i] >= '0' && text[i] <= '9'; i++)
        err = err * 10 + (text[i] - '0');
    return err != 0 ? err : EIO_NO;
}

ssize_t write(int fd, const void *buf, size_t count)
{
    static WRITEFN real_write;
    if (real_write == 0)
        real_write = (WRITEFN)dlsym(RTLD_NEXT, "write");
    int err = RefusedWith(fd);
    if (err != 0) {
        *__errno_location() = err;
        return -1;
    }
    return real_write(fd, buf, count);
}
