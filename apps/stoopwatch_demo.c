/* The smallest host application: plain C, nothing but the public header. It
 * initialises the parcel engine with the models directory given, configures it for
 * a 1280x720 NV12 stream and de-initialises it, printing each result. */
#include <stdio.h>
#include <string.h>

#include "stoopwatch_api.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODELS_DIR\n", argv[0]);
        return 2;
    }
    printf("\n");
    int init = InitPackageEngine_v1(argv[1]);
    StoopwatchConfig config;
    memset(&config, 0, sizeof config);
    config.cfgWidth = 1280;
    config.cfgHeight = 720;
    config.cfgDims = 3;
    config.cfgFormat = STOOPWATCH_FORMAT_NV12;
    config.cfgFirstVirtualFenceBottom = 720;
    config.cfgFirstVirtualFenceRight = 640;
    config.cfgLimitPackage = 10;
    int update = UpdatePackageConfig_v1(config);
    int deinit = DeInitPackageEngine_v1();
    printf("init=%d update=%d deinit=%d\n", init, update, deinit);
    return init == 0 && update == 0 && deinit == 0 ? 0 : 1;
}
