/* A third-party C extension that integrates a tarnik wrapper on a pool of
 * native threads, through tarnik/vorl_threads.h:
 *   integrate(wrapper, a, b, pieces, threads)
 *       the 15-point Gauss-Kronrod rule on `pieces` equal pieces of [a, b],
 *       the pieces split over `threads` POSIX threads that run without the
 *       GIL; each thread evaluates the 15 nodes of 16 pieces per call.
 *       A failure of the wrapper is raised here, once all threads are done.
 *   cosine_capsule()    cos as a capsule for tarnik.native.from_function */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <math.h>
#include <pthread.h>

#include "tarnik/vorl.h"
#include "tarnik/vorl_threads.h"

enum { BATCH = 16, NODES = 15 };

static PyTypeObject *double_scalar_type;

static const double nodes[8] = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
    0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
    0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.0};
static const double weights[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};

typedef struct Worker {
    pthread_t thread;
    DoubleScalarVorlObject *wrapper;
    double low, width, sum;
    Py_ssize_t first, count;
    PyObject *error; /* what the road handed over, if an evaluation failed */
} Worker;

static void *integrate_pieces(void *argument)
{
    Worker *worker = (Worker *)argument;
    double x[BATCH * NODES], y[BATCH * NODES], half = 0.5 * worker->width;
    Py_ssize_t piece = worker->first, end = worker->first + worker->count;
    while (piece < end) {
        Py_ssize_t batch = end - piece < BATCH ? end - piece : BATCH, i;
        int64_t m = 0, k;
        for (i = 0; i < batch; ++i) {
            double center = worker->low + ((double)(piece + i) + 0.5) * worker->width;
            x[m++] = center;
            for (k = 0; k < 7; ++k) {
                x[m++] = center - half * nodes[k];
                x[m++] = center + half * nodes[k];
            }
        }
        if (vorl_eval_double_scalar_n(worker->wrapper, m, x, y, &worker->error) != m)
            return NULL; /* stop; the exception is in worker->error */
        for (i = 0, m = 0; i < batch; ++i) {
            double sum = weights[7] * y[m++];
            for (k = 0; k < 7; ++k, m += 2)
                sum += weights[k] * (y[m] + y[m + 1]);
            worker->sum += half * sum;
        }
        piece += batch;
    }
    return NULL;
}

static PyObject *integrate(PyObject *self, PyObject *args)
{
    PyObject *wrapper, *error = NULL;
    double a, b, total = 0.0;
    Py_ssize_t pieces, threads, i, started = 0, next = 0;
    Worker *workers;
    (void)self;
    if (!PyArg_ParseTuple(args, "O!ddnn", double_scalar_type, &wrapper, &a, &b, &pieces, &threads))
        return NULL;
    if (pieces < 1 || threads < 1 || threads > 64) {
        PyErr_SetString(PyExc_ValueError, "at least one piece, 1 to 64 threads");
        return NULL;
    }
    /* Once, with the GIL: from here on no evaluation of an exact Cy wrapper
     * waits for it. */
    if (vorl_share(wrapper) < 0)
        return NULL;
    workers = (Worker *)PyMem_Calloc((size_t)threads, sizeof(Worker));
    if (workers == NULL)
        return PyErr_NoMemory();
    for (i = 0; i < threads; ++i) {
        workers[i].wrapper = (DoubleScalarVorlObject *)wrapper; /* our caller keeps it alive */
        workers[i].low = a;
        workers[i].width = (b - a) / (double)pieces;
        workers[i].first = next;
        workers[i].count = pieces / threads + (i < pieces % threads);
        next += workers[i].count;
    }
    Py_BEGIN_ALLOW_THREADS
    for (; started < threads; ++started)
        if (pthread_create(&workers[started].thread, NULL, integrate_pieces, &workers[started]) != 0)
            break;
    for (i = 0; i < started; ++i)
        pthread_join(workers[i].thread, NULL);
    Py_END_ALLOW_THREADS
    for (i = 0; i < threads; ++i) {
        total += workers[i].sum;
        if (workers[i].error != NULL) { /* keep the first exception, drop the others */
            if (error == NULL)
                error = workers[i].error;
            else
                Py_DECREF(workers[i].error);
        }
    }
    PyMem_Free(workers);
    if (error != NULL) {
        tarnik_restore_error(error);
        return NULL;
    }
    if (started < threads) {
        PyErr_SetString(PyExc_RuntimeError, "could not start the threads");
        return NULL;
    }
    return PyFloat_FromDouble(total);
}

static PyObject *cosine_capsule(PyObject *self, PyObject *unused)
{
    double (*function)(double) = cos;
    (void)self;
    (void)unused;
    return tarnik_function_capsule((void (*)(void))function, TARNIK_DOUBLE_SCALAR_FN);
}

static PyMethodDef functions[] = {
    {"integrate", integrate, METH_VARARGS,
     "integrate(wrapper, a, b, pieces, threads): Gauss-Kronrod on native threads."},
    {"cosine_capsule", cosine_capsule, METH_NOARGS, "cos as a capsule."},
    {NULL, NULL, 0, NULL},
};

static int exec_module(PyObject *module)
{
    PyObject *vorl;
    const void *table;
    if (import_tarnik_vorl_threads() < 0)
        return -1;
    vorl = PyImport_ImportModule("tarnik.vorl");
    if (vorl == NULL)
        return -1;
    double_scalar_type = tarnik_vorl_bind(vorl, "DoubleScalarVorl", sizeof(DoubleScalarVorlObject), &table);
    Py_DECREF(vorl);
    if (double_scalar_type == NULL)
        return -1;
    return PyModule_AddFunctions(module, functions);
}

static PyModuleDef_Slot slots[] = {{Py_mod_exec, exec_module}, {0, NULL}};
static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "quadrature_c", NULL, 0, NULL, slots, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_quadrature_c(void)
{
    return PyModuleDef_Init(&definition);
}
