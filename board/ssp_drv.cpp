// The serial-port access layer: a channel table over the chip's
// serial-port controller, one transfer at a time under the module lock.
#include "ssp_drv.h"

#include "board_internal.h"
#include "chip/chip.h"
#include "os/kernel.h"

// Maps I2C, SPI and display accesses onto one shared controller. An open call searches ssp_config
// and gives the row's index as the channel; the read, write and send calls run through transfer,
// which hands that row's settings to the controller under ssp_lock. ssp_transmit_complete brings
// back the status. ssp_drv_init must come first, since it creates the semaphores transfer needs.
const ssp_channel_config ssp_config[] = {
    {{0, 0, 1, 2}, SSP_TYPE_I2C, 0xA0, {}},
    {{0, 0, 1, 2}, SSP_TYPE_SPI, 0, {}}, // device id 2 in the fourth setting
    {{0, 0, 0, 4}, SSP_TYPE_LCD, 0, {}},
    {{0, 0, 0, 0}, SSP_TYPE_END, 0, {}},
};

namespace {

constexpr int SSP_SEARCH_LIMIT = 5;
constexpr uint32_t SSP_MODE_POLLED = 0;
constexpr uint32_t SSP_MODE_INTERRUPT = 1;
// What a transfer reports until its own completion says otherwise.
constexpr int SSP_STATUS_PENDING = 1;

SEM_ID ssp_lock = nullptr;
SEM_ID ssp_done = nullptr;
uint32_t ssp_mode = SSP_MODE_POLLED;
volatile int ssp_status = 0;

// Channels before the end entry.
int channelCount() {
  int n = 0;
  while (n < SSP_SEARCH_LIMIT && ssp_config[n].type != SSP_TYPE_END) {
    ++n;
  }
  return n;
}

// Checks the range, not the type: the caller must use an index from the matching open call.
bool channelOk(int channel) { return channel >= 0 && channel < channelCount(); }

// One call to the controller under the lock; `start` gives the controller's answer.
template <typename Start>
int transfer(int channel, Start start) {
  if (!channelOk(channel) || ssp_lock == nullptr) {
    return -1;
  }
  semTake(ssp_lock, WAIT_FOREVER);
  semTake(ssp_done, NO_WAIT); // a completion left from an earlier polled transfer
  // Set before the start, because the completion may arrive while start is still running. A
  // positive value counts as failure, so a polled transfer that ends without a completion gives
  // -1.
  ssp_status = SSP_STATUS_PENDING;
  if (start(ssp_config[channel].settings) != 0) {
    semGive(ssp_lock);
    return -1;
  }
  if (ssp_mode == SSP_MODE_INTERRUPT) {
    semTake(ssp_done, WAIT_FOREVER);
  }
  // Read while the lock is still held; the next transfer would overwrite it.
  const int status = ssp_status;
  semGive(ssp_lock);
  return status <= 0 ? 0 : -1;
}

} // namespace

void ssp_drv_power_on() {
  ssp_lock = nullptr;
  ssp_done = nullptr;
  ssp_mode = SSP_MODE_POLLED;
  ssp_status = 0;
}

int ssp_transmit_complete(int status) {
  // Status before signal: the woken transfer reads it at once.
  ssp_status = status;
  semGive(ssp_done);
  return status;
}

int ssp_drv_init(uint32_t base, uint32_t /*ignored*/, uint32_t clock, int /*line*/) {
  // A repeated call keeps the semaphores and sets up the controller again.
  if (ssp_lock == nullptr) {
    ssp_lock = semBCreate(SEM_Q_FIFO, SEM_FULL);
    ssp_done = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    if (ssp_lock == nullptr || ssp_done == nullptr) {
      return -1;
    }
  }
  ssp_mode = SSP_MODE_POLLED;
  return tnetv1050_ssp_init(base, clock, ssp_transmit_complete) == 0 ? 0 : -1;
}

int ssp_drv_open(uint32_t type, uint32_t id) {
  for (int i = 0; i < SSP_SEARCH_LIMIT && ssp_config[i].type != SSP_TYPE_END; ++i) {
    const ssp_channel_config& c = ssp_config[i];
    if (c.type != type) {
      continue;
    }
    // With the table above, I2C 0xA0 gives 0, SPI 2 gives 1, and the display gives 2 whatever id
    // is passed; SPI2 has no row and gives -1.
    if ((type == SSP_TYPE_I2C && c.dev_addr == id) ||
        ((type == SSP_TYPE_SPI || type == SSP_TYPE_SPI2) && c.settings[3] == id) || type == SSP_TYPE_LCD) {
      return i;
    }
  }
  return -1;
}

int i2c_open(uint32_t address) { return ssp_drv_open(SSP_TYPE_I2C, address); }

int spi_open(uint32_t id) { return ssp_drv_open(SSP_TYPE_SPI, id); }

int lcdctrl_open() { return ssp_drv_open(SSP_TYPE_LCD, 0); }

int ssp_drv_read_write_continous(int channel, uint8_t* readBuf, uint32_t readLen, const uint8_t* writeBuf,
                                 uint32_t writeLen, uint32_t flag) {
  // The lambda can capture by reference, since transfer runs it before returning.
  return transfer(channel, [&](const uint32_t* settings) {
    return tnetv1050_ssp_transfer(settings, readBuf, readLen, writeBuf, writeLen, flag);
  });
}

int i2c_read(int channel, uint8_t* buffer, uint32_t length) {
  return ssp_drv_read_write_continous(channel, buffer, length, nullptr, 0, 1) == 0 ? 0 : -1;
}

int i2c_write(int channel, const uint8_t* buffer, uint32_t length) {
  return ssp_drv_read_write_continous(channel, nullptr, 0, buffer, length, 0) == 0 ? 0 : -1;
}

int spi_write(int channel, const uint8_t* buffer, uint32_t length) {
  return ssp_drv_read_write_continous(channel, nullptr, 0, buffer, length, 0) == 0 ? 0 : -1;
}

int spi_read(int channel, const uint8_t* writeBuf, uint32_t writeLen, uint8_t* readBuf, uint32_t readLen) {
  // The bytes sent and the answer share one transfer, so no other channel's access comes between
  // them.
  return ssp_drv_read_write_continous(channel, readBuf, readLen, writeBuf, writeLen, 0) == 0 ? 0 : -1;
}

int ssp_drv_lcd_send(int channel, uint32_t value) {
  return transfer(channel, [value](const uint32_t* settings) { return tnetv1050_ssp_lcd_send(settings, value); });
}

int lcdctrl_send(int channel, uint32_t value) { return ssp_drv_lcd_send(channel, value); }
