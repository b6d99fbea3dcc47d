// The sound a page plays when a run has succeeded.
#pragma once

class QObject;
class QSoundEffect;

namespace tarv {

// The progress page and the station window each own one. The effect is made on the first Play
// that has an audio output to play to, as a child of the owner; call it on the GUI thread.
class CSuccessSound {
  public:
    explicit CSuccessSound(QObject* owner) : m_pOwner(owner) {}

    // Plays the sound; without an audio output it only counts the request.
    void Play();
    // How often Play was called, heard or not, so that tests without audio can tell.
    int Requests() const { return m_nRequests; }

  private:
    QObject* m_pOwner;
    QSoundEffect* m_pEffect = nullptr;
    int m_nRequests = 0;
};

}  // namespace tarv
