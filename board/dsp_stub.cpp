// DSP entry points: the module has no voice path, so these keep a fixed
// interface for later hardware and do next to nothing.
#include "ssp_drv.h"

#include "board_internal.h"
#include "chip/chip.h"
#include "os/kernel.h"

uint32_t dsp_type = 0;
uint8_t num_int_dsp_cores = 0;

namespace {
constexpr int DSP_RESET_LINE = 20;
constexpr uint32_t DSP_TYPE_INTERNAL = 15;
constexpr int DSP_RESET_DELAYS = 40;
uint32_t dsp_int_count = 0;
} // namespace

void dsp_power_on() {
  dsp_type = 0;
  num_int_dsp_cores = 0;
  dsp_int_count = 0;
}

void hwu_dsp_init() {
  num_int_dsp_cores = 1;
  dsp_type = DSP_TYPE_INTERNAL;
  tnetv1050_reset_ctrl(DSP_RESET_LINE, 0);
  for (int i = 0; i < DSP_RESET_DELAYS; ++i) {
    vqe_nops_100();
  }
  tnetv1050_reset_ctrl(DSP_RESET_LINE, 1);
  for (int i = 0; i < DSP_RESET_DELAYS; ++i) {
    vqe_nops_100();
  }
}

uint32_t hwu_query_dsp_type() { return dsp_type; }

uint32_t dimhw_ACK_DSP_INT() { return ++dsp_int_count; }

int read_dsp_mem() { return 1; }

void dimhw_copy_dsp2mic() {}
void dimhw_copy_mic2dsp() {}
void dimhw_HALT_DSP() {}
void dimhw_INT_DSP() {}
void dimhw_RUN_DSP() {}
void hwu_dsp_loop() {}
void dimhw_init_dsp() {}
void readmem() {}
void sidetone_enable() {}
void speaker_gain_ctrl() {}
void mic_bias_ctrl() {}
