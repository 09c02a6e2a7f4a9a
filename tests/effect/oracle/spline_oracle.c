/* The spline tests' outside oracle: GSL's natural cubic spline (gsl_interp_cspline) through points at
   unit parameter spacing, per component, evaluated at fixed parameters. Built and run natively at
   build time; writes little-endian float32 records:
     int32 case count; per case: int32 N, N x (x, y, z), int32 M, M x (t, x, y, z). */
#include <gsl/gsl_interp.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint32_t state = 12345u;
static float Next(void) {
  state = state * 1103515245u + 12345u;
  return (float)((state >> 8) & 0xFFFF) / 65535.0f * 20.0f - 10.0f;
}

static void PutI(FILE *f, int32_t v) { fwrite(&v, 4, 1, f); }
static void PutF(FILE *f, float v) { fwrite(&v, 4, 1, f); }

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  FILE *f = fopen(argv[1], "wb");
  if (f == NULL) return 1;
  const int counts[] = {3, 4, 5, 8, 17, 64};
  const int cases = (int)(sizeof counts / sizeof counts[0]);
  PutI(f, cases);
  for (int c = 0; c < cases; ++c) {
    const int n = counts[c];
    double *x = malloc(sizeof(double) * (size_t)n);
    double *y[3];
    float *pts = malloc(sizeof(float) * 3 * (size_t)n);
    for (int k = 0; k < 3; ++k) y[k] = malloc(sizeof(double) * (size_t)n);
    PutI(f, n);
    for (int i = 0; i < n; ++i) {
      x[i] = i;
      for (int k = 0; k < 3; ++k) {
        pts[3 * i + k] = Next();
        y[k][i] = pts[3 * i + k];
        PutF(f, pts[3 * i + k]);
      }
    }
    gsl_interp *interp[3];
    gsl_interp_accel *acc = gsl_interp_accel_alloc();
    for (int k = 0; k < 3; ++k) {
      interp[k] = gsl_interp_alloc(gsl_interp_cspline, (size_t)n);
      gsl_interp_init(interp[k], x, y[k], (size_t)n);
    }
    const int m = 16 * (n - 1) + 1;
    PutI(f, m);
    for (int j = 0; j < m; ++j) {
      const double t = (double)j / 16.0;
      PutF(f, (float)t);
      for (int k = 0; k < 3; ++k) PutF(f, (float)gsl_interp_eval(interp[k], x, y[k], t, acc));
    }
    for (int k = 0; k < 3; ++k) {
      gsl_interp_free(interp[k]);
      free(y[k]);
    }
    gsl_interp_accel_free(acc);
    free(x);
    free(pts);
  }
  return fclose(f) == 0 ? 0 : 1;
}
