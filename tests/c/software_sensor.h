/* The software sensor for the C tests: the in-process stelor-sim of the C++
 * tests behind a few C functions, on loopback and ephemeral ports only. */
#ifndef QUELTO_TESTS_SOFTWARE_SENSOR_H
#define QUELTO_TESTS_SOFTWARE_SENSOR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SoftwareSensor SoftwareSensor;

/* A UDP port on 127.0.0.1 that nobody listens on. */
uint16_t free_loopback_port(void);

/* A sensor on 127.0.0.1 with an ephemeral control port, at a quarter of the
 * line rate (its heartbeats report 20 frames/s; 5 come). Streaming: in
 * PointCloud from power-on, pushing to 127.0.0.1:data_port.
 * Otherwise idle, pushing to data_port of whoever talks to it. Null when it
 * cannot start. */
SoftwareSensor* software_sensor_start(uint16_t data_port, bool streaming);
/* Its control address "127.0.0.1:port", as write_c_string copies texts. */
size_t software_sensor_control_address(const SoftwareSensor* sensor, char* buffer, size_t buffer_len);
/* Control packets it received: register and RAM reads and writes, SDL commands. */
uint64_t software_sensor_control_packets(const SoftwareSensor* sensor);
/* SDL commands it received. */
uint64_t software_sensor_sdl_commands(const SoftwareSensor* sensor);
void software_sensor_stop(SoftwareSensor* sensor);

#ifdef __cplusplus
}
#endif

#endif
