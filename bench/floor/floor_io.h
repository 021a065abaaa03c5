/* The unavoidable work of a command, in plain C: what a program that links
   nothing of ours needs to read a file or to replace it durably. */
#ifndef MARLOWICK_BENCH_FLOOR_IO_H
#define MARLOWICK_BENCH_FLOOR_IO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the whole file into one fresh malloc. 0 on success. */
int floor_read(const char* path);

/* Reads the file as floor_read does, writes it to a temporary beside it,
   fsyncs that, renames it over the file and fsyncs the folder. 0 on success. */
int floor_update(const char* path);

#ifdef __cplusplus
}
#endif

#endif
