/* tarnik_consumer: wrappers evaluated from native threads through
 * tarnik/vorl_threads.h, as a native integrator running on a pool of workers
 * evaluates them.  Families are found from the wrapper (any of the seven).
 * Arguments come as a tuple of Python values: floats or complex numbers for
 * the scalar families, float64/complex128 buffers (or None) for the vector
 * families, the object itself for NdArray.
 *
 *   road_share(wrapper)                vorl_share()
 *   road_eval(wrapper, args, mode="restore", on_thread=True)
 *       one evaluation, on a new native thread while this one waits without
 *       the GIL (on_thread=False: here, with the GIL held).  mode "restore":
 *       the value, or the handed-over exception restored and raised here;
 *       "status": (status, value or None, exception or None); "unraisable":
 *       no place for the exception, (status, value or None).
 *   road_run(wrapper, args, threads, iterations, hold_gil=False)
 *       `threads` native workers evaluating `iterations` times each; with
 *       hold_gil this thread keeps the GIL while it joins them.  Returns
 *       (evaluations, failures); the exceptions are dropped.
 *   road_slot0_loop(wrapper, x, n)     slot 0 of a DoubleScalar wrapper n times
 *       with the GIL held (the GIL-holding road, in one stretch)
 *   road_integrand()                   a CyDoubleScalarVorl around
 *       exp(-x*x) * cos(3x), a C function that needs no GIL
 *   road_quadrature(wrapper, a, b, intervals, threads, batch=0, hold_gil=False,
 *                   keep_thread_state=False)
 *       a 15-point Gauss-Kronrod rule on `intervals` equal pieces of [a, b],
 *       split in blocks over `threads` native workers that evaluate a
 *       DoubleScalar wrapper through the road, one point per call, or the
 *       nodes of `batch` pieces per call of the batch entry (None: the
 *       integrand's bare function pointer, uncounted).  With
 *       keep_thread_state each worker holds a thread state of its own while
 *       it runs (PyGILState_Ensure, then PyEval_SaveThread).  Returns (integral,
 *       evaluations made, seconds), the seconds for bench/bench_vorl_threads.py.
 *   road_eval_n(wrapper, a, b=None, on_thread=True)
 *       the batch entry of a scalar family over the sequences a (and b for
 *       the bi-scalar families): (k, results, exception or None), k the
 *       number of evaluations that succeeded, results the first k values. */
#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "consumer.h"
#include "tarnik/vorl.h"
#include "tarnik/vorl_threads.h"

enum {
    F_DOUBLE_SCALAR, F_DOUBLE_BISCALAR, F_COMPLEX_SCALAR, F_COMPLEX_BISCALAR,
    F_DOUBLE_VECTOR, F_COMPLEX_VECTOR, F_NDARRAY, F_COUNT
};
static const char *const base_names[F_COUNT] = {
    "DoubleScalarVorl", "DoubleBiScalarVorl", "ComplexScalarVorl", "ComplexBiScalarVorl",
    "DoubleVectorVorl", "ComplexVectorVorl", "NdArrayVorl"};
static const int arities[F_COUNT] = {1, 2, 1, 2, 1, 1, 1};
static PyTypeObject *bases[F_COUNT];
static const CyDoubleScalarVorlOps *cy_double_scalar_ops;
static int bound;

static int bind(void)
{
    PyObject *vorl;
    PyTypeObject *cy;
    int i;
    if (bound)
        return 0;
    if (import_tarnik_vorl_threads() < 0 || (vorl = PyImport_ImportModule("tarnik.vorl")) == NULL)
        return -1;
    for (i = 0; i < F_COUNT; ++i)
        if ((bases[i] = (PyTypeObject *)PyObject_GetAttrString(vorl, base_names[i])) == NULL) {
            Py_DECREF(vorl);
            return -1;
        }
    cy = tarnik_vorl_bind(vorl, "CyDoubleScalarVorl", sizeof(CyDoubleScalarVorlObject),
                          (const void **)&cy_double_scalar_ops);
    Py_DECREF(vorl);
    if (cy == NULL)
        return -1;
    Py_DECREF(cy);
    bound = 1;
    return 0;
}

static int family_of(PyObject *wrapper)
{
    int i;
    if (bind() < 0)
        return -1;
    for (i = 0; i < F_COUNT; ++i)
        if (PyObject_TypeCheck(wrapper, bases[i]))
            return i;
    PyErr_Format(PyExc_TypeError, "not a wrapper: %.200s", Py_TYPE(wrapper)->tp_name);
    return -1;
}

/* ---- one evaluation of any family ----------------------------------------------- */

typedef union Value {
    double d;
    DoublePair dp;
    Py_complex c;
    ComplexPair cp;
    SliceView v;
    PyObject *o;
} Value;

typedef struct Call {
    PyObject *wrapper;
    int family;
    Value a, b;
} Call;

/* Any thread, GIL or not. */
static int evaluate(const Call *call, Value *out, PyObject **error)
{
    void *w = call->wrapper;
    switch (call->family) {
    case F_DOUBLE_SCALAR: return vorl_eval_double_scalar(w, call->a.d, &out->d, error);
    case F_DOUBLE_BISCALAR: return vorl_eval_double_biscalar(w, call->a.d, call->b.d, &out->dp, error);
    case F_COMPLEX_SCALAR: return vorl_eval_complex_scalar(w, call->a.c, &out->c, error);
    case F_COMPLEX_BISCALAR: return vorl_eval_complex_biscalar(w, call->a.c, call->b.c, &out->cp, error);
    case F_DOUBLE_VECTOR: return vorl_eval_double_vector(w, call->a.v, &out->v, error);
    case F_COMPLEX_VECTOR: return vorl_eval_complex_vector(w, call->a.v, &out->v, error);
    default: return vorl_eval_ndarray(w, call->a.o, &out->o, error);
    }
}

/* Drop a result that carries something (any thread). */
static void drop_result(int family, Value *value, int status)
{
    if (status < 0)
        return;
    if (family == F_DOUBLE_VECTOR || family == F_COMPLEX_VECTOR) {
        view_release(&value->v);
    } else if (family == F_NDARRAY) {
        PyGILState_STATE gil = PyGILState_Ensure();
        Py_DECREF(value->o);
        PyGILState_Release(gil);
    }
}

static int convert(PyObject *object, int family, Value *out)
{
    switch (family) {
    case F_DOUBLE_SCALAR:
    case F_DOUBLE_BISCALAR:
        out->d = PyFloat_AsDouble(object);
        break;
    case F_COMPLEX_SCALAR:
    case F_COMPLEX_BISCALAR:
        out->c = PyComplex_AsCComplex(object);
        break;
    case F_DOUBLE_VECTOR:
    case F_COMPLEX_VECTOR:
        out->v = consumer_view_from_object(object, family == F_DOUBLE_VECTOR ? 'd' : 'z');
        return out->v.owner == NULL ? -1 : 0;
    default:
        out->o = object;
    }
    return PyErr_Occurred() ? -1 : 0;
}

/* Bind a call from (wrapper, args); release it with call_done. */
static int call_from(PyObject *wrapper, PyObject *args, Call *call)
{
    memset(call, 0, sizeof *call);
    call->wrapper = wrapper;
    if ((call->family = family_of(wrapper)) < 0)
        return -1;
    if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) != arities[call->family]) {
        PyErr_Format(PyExc_TypeError, "expected a tuple of %d arguments", arities[call->family]);
        return -1;
    }
    if (convert(PyTuple_GET_ITEM(args, 0), call->family, &call->a) < 0)
        return -1;
    if (arities[call->family] == 2 && convert(PyTuple_GET_ITEM(args, 1), call->family, &call->b) < 0)
        return -1;
    return 0;
}

static void call_done(Call *call)
{
    if (call->family == F_DOUBLE_VECTOR || call->family == F_COMPLEX_VECTOR)
        view_release(&call->a.v);
}

static PyObject *to_python(int family, Value *value)
{
    PyObject *result;
    switch (family) {
    case F_DOUBLE_SCALAR: return PyFloat_FromDouble(value->d);
    case F_DOUBLE_BISCALAR: return Py_BuildValue("(dd)", value->dp.first, value->dp.second);
    case F_COMPLEX_SCALAR: return PyComplex_FromCComplex(value->c);
    case F_COMPLEX_BISCALAR:
        return Py_BuildValue("(DD)", &value->cp.first, &value->cp.second);
    case F_DOUBLE_VECTOR:
    case F_COMPLEX_VECTOR:
        result = consumer_view_to_object(value->v, family == F_DOUBLE_VECTOR ? 'd' : 'z');
        view_release(&value->v);
        return result;
    default: return value->o; /* the reference the entry handed over */
    }
}

/* ---- threads ------------------------------------------------------------------------ */

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

typedef struct Job Job;
struct Job {
    pthread_t thread;
    void (*work)(Job *);
    const Call *call;
    Py_ssize_t iterations, failures, evaluations;
    int status;
    Value value;
    PyObject *error, **error_slot;
    double low, width, sum; /* quadrature */
    Py_ssize_t first, count;
    int keep_thread_state;
};

/* A worker that keeps a thread state for its whole life spares the road the
 * making and unmaking of one at every evaluation that takes the GIL. */
static void *run_job(void *argument)
{
    Job *job = (Job *)argument;
    if (job->keep_thread_state) {
        PyGILState_STATE state = PyGILState_Ensure();
        PyThreadState *saved = PyEval_SaveThread();
        job->work(job);
        PyEval_RestoreThread(saved);
        PyGILState_Release(state);
    } else {
        job->work(job);
    }
    return NULL;
}

/* Start the jobs, join them (without the GIL unless hold_gil), then give
 * the GIL back.  0, or -1 with RuntimeError when a thread did not start (the
 * others are joined first). */
static int run_jobs(Job *jobs, Py_ssize_t n, int hold_gil, double *seconds)
{
    Py_ssize_t started = 0, i;
    PyThreadState *saved = hold_gil ? NULL : PyEval_SaveThread();
    double start = now();
    for (; started < n; ++started)
        if (pthread_create(&jobs[started].thread, NULL, run_job, &jobs[started]) != 0)
            break;
    for (i = 0; i < started; ++i)
        pthread_join(jobs[i].thread, NULL);
    if (seconds != NULL)
        *seconds = now() - start;
    if (!hold_gil)
        PyEval_RestoreThread(saved);
    if (started < n) {
        PyErr_SetString(PyExc_RuntimeError, "could not start the threads");
        return -1;
    }
    return 0;
}

static void eval_once(Job *job)
{
    job->status = evaluate(job->call, &job->value, job->error_slot);
}

/* road_eval(wrapper, args, mode="restore", on_thread=True) */
static PyObject *road_eval(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"wrapper", "args", "mode", "on_thread", NULL};
    PyObject *wrapper, *arguments, *value = NULL, *result = NULL;
    const char *mode = "restore";
    int on_thread = 1;
    Call call;
    Job job;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO!|sp", keywords, &wrapper, &PyTuple_Type, &arguments,
                                     &mode, &on_thread))
        return NULL;
    if (call_from(wrapper, arguments, &call) < 0) {
        call_done(&call);
        return NULL;
    }
    memset(&job, 0, sizeof job);
    job.work = eval_once;
    job.call = &call;
    job.error_slot = strcmp(mode, "unraisable") == 0 ? NULL : &job.error;
    if (on_thread) {
        if (run_jobs(&job, 1, 0, NULL) < 0) {
            call_done(&call);
            return NULL;
        }
    } else {
        eval_once(&job);
    }
    call_done(&call);
    if (job.status == 0 || call.family < F_DOUBLE_VECTOR)
        value = to_python(call.family, &job.value);
    if (strcmp(mode, "restore") == 0) {
        if (job.status < 0) {
            Py_XDECREF(value);
            tarnik_restore_error(job.error);
            return NULL;
        }
        return value;
    }
    if (value == NULL && job.status == 0)
        return NULL;
    if (job.error_slot == NULL)
        result = Py_BuildValue("(iO)", job.status, value ? value : Py_None);
    else
        result = Py_BuildValue("(iOO)", job.status, value ? value : Py_None,
                               job.error ? job.error : Py_None);
    Py_XDECREF(value);
    Py_XDECREF(job.error);
    return result;
}

static void eval_many(Job *job)
{
    Py_ssize_t i;
    for (i = 0; i < job->iterations; ++i) {
        PyObject *error = NULL;
        Value value;
        int status = evaluate(job->call, &value, &error);
        drop_result(job->call->family, &value, status);
        ++job->evaluations;
        if (status < 0) {
            ++job->failures;
            if (job->error == NULL) {
                job->error = error; /* dropped with the GIL after the join */
            } else {
                PyGILState_STATE gil = PyGILState_Ensure();
                Py_DECREF(error);
                PyGILState_Release(gil);
            }
        }
    }
}

static Job *new_jobs(Py_ssize_t threads)
{
    Job *jobs;
    if (threads < 1 || threads > 256) {
        PyErr_SetString(PyExc_ValueError, "1 to 256 threads");
        return NULL;
    }
    jobs = (Job *)PyMem_Calloc((size_t)threads, sizeof(Job));
    if (jobs == NULL)
        PyErr_NoMemory();
    return jobs;
}

/* road_run(wrapper, args, threads, iterations, hold_gil=False) */
static PyObject *road_run(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"wrapper", "args", "threads", "iterations", "hold_gil", NULL};
    PyObject *wrapper, *arguments;
    Py_ssize_t threads, iterations, i, evaluations = 0, failures = 0;
    int hold_gil = 0, status;
    Call call;
    Job *jobs;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO!nn|p", keywords, &wrapper, &PyTuple_Type, &arguments,
                                     &threads, &iterations, &hold_gil))
        return NULL;
    if ((jobs = new_jobs(threads)) == NULL)
        return NULL;
    if (call_from(wrapper, arguments, &call) < 0) {
        call_done(&call);
        PyMem_Free(jobs);
        return NULL;
    }
    for (i = 0; i < threads; ++i) {
        jobs[i].work = eval_many;
        jobs[i].call = &call;
        jobs[i].iterations = iterations;
    }
    status = run_jobs(jobs, threads, hold_gil, NULL);
    for (i = 0; i < threads; ++i) {
        evaluations += jobs[i].evaluations;
        failures += jobs[i].failures;
        Py_XDECREF(jobs[i].error);
    }
    call_done(&call);
    PyMem_Free(jobs);
    return status < 0 ? NULL : Py_BuildValue("(nn)", evaluations, failures);
}

/* road_slot0_loop(wrapper, x, n): slot 0 n times with the GIL held. */
static PyObject *road_slot0_loop(PyObject *self, PyObject *args)
{
    PyObject *wrapper;
    double x, sum = 0.0;
    Py_ssize_t n, i;
    DoubleScalarVorlObject *w;
    (void)self;
    if (!PyArg_ParseTuple(args, "Odn", &wrapper, &x, &n) || family_of(wrapper) < 0)
        return NULL;
    if (!PyObject_TypeCheck(wrapper, bases[F_DOUBLE_SCALAR])) {
        PyErr_SetString(PyExc_TypeError, "expected a DoubleScalarVorl");
        return NULL;
    }
    w = (DoubleScalarVorlObject *)wrapper;
    for (i = 0; i < n; ++i) {
        sum += w->ops->eval(w, x);
        if (PyErr_Occurred())
            return NULL;
    }
    return PyFloat_FromDouble(sum);
}

/* ---- quadrature -------------------------------------------------------------------------- */

static double integrand(double x) { return exp(-x * x) * cos(3.0 * x); }

static PyObject *road_integrand(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    if (bind() < 0)
        return NULL;
    return cy_double_scalar_ops->from_f(integrand);
}

/* The 15-point Kronrod nodes (the odd ones are the 7-point Gauss nodes) and weights. */
static const double kronrod_x[8] = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
    0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
    0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.0};
static const double kronrod_w[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};

/* The uncounted reference calls the function through a pointer, as the road does. */
static double (*volatile bare_integrand)(double) = integrand;

/* f at x through the wrapper, or the bare function without one. */
static double sample(const Job *job, double x, int *failed)
{
    double y;
    if (job->call->wrapper == NULL)
        return bare_integrand(x);
    if (vorl_eval_double_scalar((DoubleScalarVorlObject *)job->call->wrapper, x, &y, NULL) < 0)
        *failed = 1;
    return y;
}

/* The nodes of `batch` pieces from piece `first` on, evaluated in one call;
 * the batch's estimate is added to the job's sum. */
static int integrate_batch(Job *job, Py_ssize_t first, Py_ssize_t batch, double *x, double *y)
{
    Py_ssize_t i, m = 0;
    int k;
    double half = 0.5 * job->width;
    for (i = first; i < first + batch; ++i) {
        double center = job->low + ((double)i + 0.5) * job->width;
        x[m++] = center;
        for (k = 0; k < 7; ++k) {
            x[m++] = center - half * kronrod_x[k];
            x[m++] = center + half * kronrod_x[k];
        }
    }
    if (vorl_eval_double_scalar_n((DoubleScalarVorlObject *)job->call->wrapper, m, x, y, NULL) != m)
        return -1;
    job->evaluations += m;
    for (i = 0, m = 0; i < batch; ++i) {
        double sum = kronrod_w[7] * y[m++];
        for (k = 0; k < 7; ++k, m += 2)
            sum += kronrod_w[k] * (y[m] + y[m + 1]);
        job->sum += half * sum;
    }
    return 0;
}

static void integrate_batches(Job *job)
{
    Py_ssize_t i, batch = job->iterations;
    double *x = (double *)malloc(sizeof(double) * 15 * (size_t)batch);
    double *y = (double *)malloc(sizeof(double) * 15 * (size_t)batch);
    job->failures = 1;
    if (x != NULL && y != NULL) {
        for (i = job->first; i < job->first + job->count; i += batch) {
            Py_ssize_t size = job->first + job->count - i < batch ? job->first + job->count - i : batch;
            if (integrate_batch(job, i, size, x, y) < 0)
                break;
        }
        job->failures = i < job->first + job->count;
    }
    free(x);
    free(y);
}

static void integrate_block(Job *job)
{
    Py_ssize_t i;
    int k, failed = 0;
    for (i = job->first; i < job->first + job->count && !failed; ++i) {
        double half = 0.5 * job->width, center = job->low + ((double)i + 0.5) * job->width;
        double sum = kronrod_w[7] * sample(job, center, &failed);
        for (k = 0; k < 7; ++k) {
            double dx = half * kronrod_x[k];
            sum += kronrod_w[k] * (sample(job, center - dx, &failed) + sample(job, center + dx, &failed));
        }
        job->sum += half * sum;
        job->evaluations += 15;
    }
    job->failures = failed;
}

/* road_quadrature(wrapper, a, b, intervals, threads, batch=0, hold_gil=False,
 *                 keep_thread_state=False) */
static PyObject *road_quadrature(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"wrapper", "a",        "b", "intervals", "threads", "batch", "hold_gil",
                               "keep_thread_state", NULL};
    PyObject *wrapper;
    double a, b, seconds = 0.0, integral = 0.0;
    Py_ssize_t intervals, threads, batch = 0, i, evaluations = 0, failures = 0, next = 0;
    int hold_gil = 0, keep_thread_state = 0, status;
    Call call;
    Job *jobs;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Oddnn|npp", keywords, &wrapper, &a, &b, &intervals,
                                     &threads, &batch, &hold_gil, &keep_thread_state))
        return NULL;
    if (batch < 0 || batch > 1000000 || (batch > 0 && wrapper == Py_None)) {
        PyErr_SetString(PyExc_ValueError, "batch: 0 (one evaluation per call) to 1000000 pieces, with a wrapper");
        return NULL;
    }
    memset(&call, 0, sizeof call);
    if (wrapper != Py_None) {
        if (family_of(wrapper) < 0)
            return NULL;
        if (!PyObject_TypeCheck(wrapper, bases[F_DOUBLE_SCALAR])) {
            PyErr_SetString(PyExc_TypeError, "expected a DoubleScalarVorl");
            return NULL;
        }
        call.wrapper = wrapper;
    }
    if (intervals < 1) {
        PyErr_SetString(PyExc_ValueError, "at least one interval");
        return NULL;
    }
    if ((jobs = new_jobs(threads)) == NULL)
        return NULL;
    for (i = 0; i < threads; ++i) {
        jobs[i].work = batch ? integrate_batches : integrate_block;
        jobs[i].iterations = batch;
        jobs[i].keep_thread_state = keep_thread_state;
        jobs[i].call = &call;
        jobs[i].low = a;
        jobs[i].width = (b - a) / (double)intervals;
        jobs[i].first = next;
        jobs[i].count = intervals / threads + (i < intervals % threads);
        next += jobs[i].count;
    }
    status = run_jobs(jobs, threads, hold_gil, &seconds);
    for (i = 0; i < threads; ++i) {
        integral += jobs[i].sum;
        evaluations += jobs[i].evaluations;
        failures += jobs[i].failures;
    }
    PyMem_Free(jobs);
    if (status < 0)
        return NULL;
    if (failures) {
        PyErr_SetString(PyExc_RuntimeError, "an evaluation failed (reported as unraisable)");
        return NULL;
    }
    return Py_BuildValue("(dnd)", integral, evaluations, seconds);
}

typedef struct Batch {
    PyObject *wrapper;
    int family;
    int64_t n, done;
    Value *a, *b, *result;
    PyObject *error;
} Batch;

static void eval_batch(Batch *batch)
{
    int64_t n = batch->n, i;
    void *w = batch->wrapper;
    double *da = NULL, *db = NULL;
    Py_complex *ca = NULL, *cb = NULL;
    DoublePair *dp = NULL;
    Py_complex *cr = NULL;
    ComplexPair *cp = NULL;
    double *dr = NULL;
    /* the entries take arrays of their own element types */
    da = (double *)calloc((size_t)n + 1, sizeof *da);
    db = (double *)calloc((size_t)n + 1, sizeof *db);
    ca = (Py_complex *)calloc((size_t)n + 1, sizeof *ca);
    cb = (Py_complex *)calloc((size_t)n + 1, sizeof *cb);
    dr = (double *)calloc((size_t)n + 1, sizeof *dr);
    dp = (DoublePair *)calloc((size_t)n + 1, sizeof *dp);
    cr = (Py_complex *)calloc((size_t)n + 1, sizeof *cr);
    cp = (ComplexPair *)calloc((size_t)n + 1, sizeof *cp);
    batch->done = -1;
    if (da && db && ca && cb && dr && dp && cr && cp) {
        int complex_args = batch->family == F_COMPLEX_SCALAR || batch->family == F_COMPLEX_BISCALAR;
        for (i = 0; i < n; ++i) {
            if (complex_args) {
                ca[i] = batch->a[i].c;
                cb[i] = batch->b[i].c;
            } else {
                da[i] = batch->a[i].d;
                db[i] = batch->b[i].d;
            }
        }
        switch (batch->family) {
        case F_DOUBLE_SCALAR: batch->done = vorl_eval_double_scalar_n(w, n, da, dr, &batch->error); break;
        case F_DOUBLE_BISCALAR: batch->done = vorl_eval_double_biscalar_n(w, n, da, db, dp, &batch->error); break;
        case F_COMPLEX_SCALAR: batch->done = vorl_eval_complex_scalar_n(w, n, ca, cr, &batch->error); break;
        default: batch->done = vorl_eval_complex_biscalar_n(w, n, ca, cb, cp, &batch->error); break;
        }
        for (i = 0; i < batch->done; ++i)
            switch (batch->family) {
            case F_DOUBLE_SCALAR: batch->result[i].d = dr[i]; break;
            case F_DOUBLE_BISCALAR: batch->result[i].dp = dp[i]; break;
            case F_COMPLEX_SCALAR: batch->result[i].c = cr[i]; break;
            default: batch->result[i].cp = cp[i]; break;
            }
    }
    free(da), free(db), free(ca), free(cb), free(dr), free(dp), free(cr), free(cp);
}

static void *run_batch(void *argument)
{
    eval_batch((Batch *)argument);
    return NULL;
}

/* road_eval_n(wrapper, a, b=None, on_thread=True) */
static PyObject *road_eval_n(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"wrapper", "a", "b", "on_thread", NULL};
    PyObject *wrapper, *a, *b = Py_None, *values = NULL, *result = NULL;
    int on_thread = 1;
    int64_t i;
    Batch batch;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO!|Op", keywords, &wrapper, &PyList_Type, &a, &b,
                                     &on_thread))
        return NULL;
    memset(&batch, 0, sizeof batch);
    batch.wrapper = wrapper;
    if ((batch.family = family_of(wrapper)) < 0)
        return NULL;
    if (batch.family > F_COMPLEX_BISCALAR || (arities[batch.family] == 2) != (b != Py_None) ||
        (b != Py_None && (!PyList_Check(b) || PyList_GET_SIZE(b) != PyList_GET_SIZE(a)))) {
        PyErr_SetString(PyExc_TypeError, "a scalar family's wrapper, a list a (and a list b of the same length)");
        return NULL;
    }
    batch.n = PyList_GET_SIZE(a);
    batch.a = (Value *)PyMem_Calloc((size_t)batch.n + 1, sizeof(Value));
    batch.b = (Value *)PyMem_Calloc((size_t)batch.n + 1, sizeof(Value));
    batch.result = (Value *)PyMem_Calloc((size_t)batch.n + 1, sizeof(Value));
    if (batch.a == NULL || batch.b == NULL || batch.result == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    for (i = 0; i < batch.n; ++i)
        if (convert(PyList_GET_ITEM(a, i), batch.family, &batch.a[i]) < 0 ||
            (b != Py_None && convert(PyList_GET_ITEM(b, i), batch.family, &batch.b[i]) < 0))
            goto done;
    if (on_thread) {
        pthread_t thread;
        int started;
        Py_BEGIN_ALLOW_THREADS
        started = pthread_create(&thread, NULL, run_batch, &batch) == 0;
        if (started)
            pthread_join(thread, NULL);
        Py_END_ALLOW_THREADS
        if (!started) {
            PyErr_SetString(PyExc_RuntimeError, "could not start the thread");
            goto done;
        }
    } else {
        eval_batch(&batch);
    }
    if (batch.done < 0) {
        PyErr_NoMemory();
        goto done;
    }
    if ((values = PyList_New((Py_ssize_t)batch.done)) == NULL)
        goto done;
    for (i = 0; i < batch.done; ++i) {
        PyObject *item = to_python(batch.family, &batch.result[i]);
        if (item == NULL)
            goto done;
        PyList_SET_ITEM(values, i, item);
    }
    result = Py_BuildValue("(LOO)", (long long)batch.done, values, batch.error ? batch.error : Py_None);
done:
    Py_XDECREF(values);
    Py_XDECREF(batch.error);
    PyMem_Free(batch.a);
    PyMem_Free(batch.b);
    PyMem_Free(batch.result);
    return result;
}

static PyObject *road_share(PyObject *self, PyObject *wrapper)
{
    (void)self;
    if (bind() < 0 || vorl_share(wrapper) < 0)
        return NULL;
    Py_RETURN_NONE;
}

static PyMethodDef road_functions[] = {
    {"road_share", road_share, METH_O, "road_share(wrapper): vorl_share()."},
    {"road_eval", (PyCFunction)(void (*)(void))road_eval, METH_VARARGS | METH_KEYWORDS,
     "road_eval(wrapper, args, mode='restore', on_thread=True): one evaluation on the threaded road."},
    {"road_run", (PyCFunction)(void (*)(void))road_run, METH_VARARGS | METH_KEYWORDS,
     "road_run(wrapper, args, threads, iterations, hold_gil=False): (evaluations, failures)."},
    {"road_slot0_loop", road_slot0_loop, METH_VARARGS,
     "road_slot0_loop(wrapper, x, n): slot 0 n times with the GIL held."},
    {"road_integrand", road_integrand, METH_NOARGS,
     "road_integrand(): a CyDoubleScalarVorl around exp(-x*x)*cos(3x)."},
    {"road_quadrature", (PyCFunction)(void (*)(void))road_quadrature, METH_VARARGS | METH_KEYWORDS,
     "road_quadrature(wrapper, a, b, intervals, threads, batch=0, hold_gil=False, keep_thread_state=False): "
     "(integral, evaluations, seconds)."},
    {"road_eval_n", (PyCFunction)(void (*)(void))road_eval_n, METH_VARARGS | METH_KEYWORDS,
     "road_eval_n(wrapper, a, b=None, on_thread=True): (k, results, exception or None)."},
    {NULL, NULL, 0, NULL},
};

int consumer_vorl_threads_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, road_functions);
}
