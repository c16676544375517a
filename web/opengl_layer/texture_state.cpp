// Texture state that the fixed-function emulation takes differently from
// OpenGL 1.1: it ignores the environment mode when it comes as a float, and
// WebGL has no GL_CLAMP wrap mode. GL_CLAMP_TO_EDGE stands in for it; it
// differs only in the outer half texel at the texture's edges, which
// GL_CLAMP blends with the (black) border colour and GL_CLAMP_TO_EDGE does not.
#include <GL/gl.h>

extern "C" {
void __real_glTexEnvf(GLenum target, GLenum pname, GLfloat param);
void __real_glTexParameterf(GLenum target, GLenum pname, GLfloat param);

void __wrap_glTexEnvf(GLenum target, GLenum pname, GLfloat param)
{
    // The mode is an enumerant, exact as a float.
    if (pname == GL_TEXTURE_ENV_MODE)
        glTexEnvi(target, pname, GLint(param));
    else
        __real_glTexEnvf(target, pname, param);
}

static bool isClampWrap(GLenum pname, GLint param)
{
    return (pname == GL_TEXTURE_WRAP_S || pname == GL_TEXTURE_WRAP_T) && param == GL_CLAMP;
}

void __wrap_glTexParameterf(GLenum target, GLenum pname, GLfloat param)
{
    if (isClampWrap(pname, GLint(param)))
        glTexParameteri(target, pname, GL_CLAMP_TO_EDGE);
    else
        __real_glTexParameterf(target, pname, param);
}
}
