// The serial-port access layer (I2C, SPI, display controller) and the DSP
// entry points. Nothing in the running system calls them; they stay
// reachable from the target shell.
#pragma once

#include <cstdint>

inline constexpr uint32_t SSP_TYPE_I2C = 0;
inline constexpr uint32_t SSP_TYPE_SPI = 1;
inline constexpr uint32_t SSP_TYPE_SPI2 = 2;
inline constexpr uint32_t SSP_TYPE_LCD = 3;
inline constexpr uint32_t SSP_TYPE_END = 4;

struct ssp_channel_config {
  uint32_t settings[4]; // handed to the controller; for SPI the fourth is the device id
  uint32_t type;
  uint8_t dev_addr; // I2C device address
  uint8_t pad[3];
};
extern const ssp_channel_config ssp_config[];

// 0, -1 when the controller set-up fails. The second argument is not used;
// no interrupt line is connected in polled mode.
int ssp_drv_init(uint32_t base, uint32_t ignored, uint32_t clock, int line);
// Index of the first channel of the type whose address (I2C) or id (SPI)
// matches; type 3 the first display channel. -1 when none.
int ssp_drv_open(uint32_t type, uint32_t id);
int i2c_open(uint32_t address);
int spi_open(uint32_t id);
int lcdctrl_open();
// One transfer on a channel: 0, or -1 for a bad channel, a refusal or a
// failure status of this very transfer.
int ssp_drv_read_write_continous(int channel, uint8_t* readBuf, uint32_t readLen,
                                 const uint8_t* writeBuf, uint32_t writeLen, uint32_t flag);
int i2c_read(int channel, uint8_t* buffer, uint32_t length);
int i2c_write(int channel, const uint8_t* buffer, uint32_t length);
int spi_write(int channel, const uint8_t* buffer, uint32_t length);
int spi_read(int channel, const uint8_t* writeBuf, uint32_t writeLen, uint8_t* readBuf,
             uint32_t readLen);
int ssp_drv_lcd_send(int channel, uint32_t value);
int lcdctrl_send(int channel, uint32_t value);
// Completion callback: stores the status, gives the signal.
int ssp_transmit_complete(int status);

// DSP entry points: the module has no voice path.
extern uint32_t dsp_type;
extern uint8_t num_int_dsp_cores;
void hwu_dsp_init();
uint32_t hwu_query_dsp_type();
uint32_t dimhw_ACK_DSP_INT();
int read_dsp_mem();
void vqe_nops_100();
void dimhw_copy_dsp2mic();
void dimhw_copy_mic2dsp();
void dimhw_HALT_DSP();
void dimhw_INT_DSP();
void dimhw_RUN_DSP();
void hwu_dsp_loop();
void dimhw_init_dsp();
void readmem();
void sidetone_enable();
void speaker_gain_ctrl();
void mic_bias_ctrl();
